/*
 * Checks GunzipToFile on real files in a temporary folder: the outcome, the bytes left in the
 * output and the messages logged. The fixture writes each source to in.gz and opens it as reader_.
 * The log capture gathers messages over a whole test, so the table-driven tests compare only what
 * the current case added. Good streams are made by zlib itself, then cut or altered at fixed
 * positions. The last test also runs gzread over the same file and derives the expected result
 * from it.
 */
#include "transfer/gunzip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace veltra {
namespace {

using Outcome = GunzipResult::Outcome;

class GunzipTest : public ::testing::Test {
 protected:
  // Writes bytes into in.gz and opens it for unpacking.
  void OpenSource(std::string_view bytes) {
    test::WriteFile(dir_ / "in.gz", bytes);
    reader_ = LocalFileSystem().OpenForRead((dir_ / "in.gz").string());
    ASSERT_TRUE(reader_);
  }
  // The file is read back only after gzclose, which writes the last compressed bytes and the
  // trailer.
  std::string GzipOf(std::string_view text) {
    const std::string path = (dir_ / "made.gz").string();
    gzFile out = gzopen(path.c_str(), "wb");
    gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
    gzclose(out);
    return test::ReadFile(path);
  }

  // Declared first and so destroyed last: reader_ lets go of in.gz before the folder goes.
  test::TempDir dir_;
  test::LogCapture capture_;
  std::unique_ptr<ReadableFile> reader_;
};

TEST_F(GunzipTest, UnpacksIntoTheOutput) {
  OpenSource(GzipOf("hello, gzip"));
  std::unique_ptr<WritableFile> out = LocalFileSystem().Create((dir_ / "out").string());
  const GunzipResult result = GunzipToFile(*reader_, out.get(), capture_.log);
  EXPECT_TRUE(result.ok());
  // Read while out still exists: GunzipToFile has closed the output itself.
  EXPECT_EQ(test::ReadFile(dir_ / "out"), "hello, gzip");
}

// Each failure says which side failed, and a read failure carries zlib's code.
TEST_F(GunzipTest, FailuresNameTheirSide) {
  OpenSource("plain bytes, not gzip");
  std::unique_ptr<WritableFile> out = LocalFileSystem().Create((dir_ / "out").string());
  const GunzipResult not_gzip = GunzipToFile(*reader_, out.get(), capture_.log);
  EXPECT_EQ(not_gzip.outcome, Outcome::ReadFailed);
  EXPECT_EQ(not_gzip.zlib_error, Z_DATA_ERROR);

  OpenSource(GzipOf("data"));
  // The source must hold some data here, as a null output is noticed only at the first write.
  const GunzipResult no_output = GunzipToFile(*reader_, nullptr, capture_.log);
  EXPECT_EQ(no_output.outcome, Outcome::WriteFailed);

  EXPECT_THAT(capture_.Messages(), ::testing::ElementsAre("压缩文件'" + (dir_ / "in.gz").string() + "'不是gzip格式!",
                                                          "解压文件时写盘失败!"));
}

// A stream cut short, or one that does not unpack to the listed size, fails
// and leaves nothing beyond the listed size in the output.
TEST_F(GunzipTest, StreamMustEndCleanlyAtTheListedSize) {
  // Unpacks over several buffers: 100000 bytes are six full blocks of 16384 and a rest of 1696.
  const std::string text(100000, 'x');
  const std::string whole = GzipOf(text);
  struct Case {
    const char* label;
    std::string source;
    std::optional<int64_t> listed_size;
    Outcome outcome;
    const char* message;
  };
  // A gzip trailer is 8 bytes, the checksum and then the length. Cutting 12 bytes also loses 4
  // bytes of compressed data; cutting 4 loses only the length, so all the text is there and the
  // stream still counts as truncated. The listed size 4096 is less than one buffer, so the limit
  // has to hold within the first block.
  const Case cases[] = {
      {"whole, listed size", whole, 100000, Outcome::Done, nullptr},
      {"whole, size not given", whole, std::nullopt, Outcome::Done, nullptr},
      {"cut short", whole.substr(0, whole.size() - 12), std::nullopt, Outcome::Truncated, "'不完整(数据提前结束)，解压失败!"},
      {"trailer cut", whole.substr(0, whole.size() - 4), 100000, Outcome::Truncated, "'不完整(数据提前结束)，解压失败!"},
      {"listed smaller", whole, 4096, Outcome::WrongSize, "'解压后超过列出的大小4096字节，已停止解压!"},
      {"listed larger", whole, 100001, Outcome::WrongSize, "'解压后为100000字节，与列出的大小100001字节不符!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t seen = capture_.Messages().size();
    OpenSource(c.source);
    std::unique_ptr<WritableFile> out = LocalFileSystem().Create((dir_ / "out").string());
    const GunzipResult result = GunzipToFile(*reader_, out.get(), capture_.log, c.listed_size);
    EXPECT_EQ(result.outcome, c.outcome);
    // Holds for this table because its failures are all Truncated or WrongSize; a WriteFailed case
    // would break it.
    EXPECT_EQ(result.bad_data(), c.outcome != Outcome::Done);
    const std::vector<std::string> all = capture_.Messages();
    const std::vector<std::string> logged(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    if (c.message != nullptr) {
      EXPECT_THAT(logged, ::testing::ElementsAre("压缩文件'" + (dir_ / "in.gz").string() + c.message));
    } else {
      EXPECT_THAT(logged, ::testing::IsEmpty());
    }
    out.reset();
    // Without a listed size the bound is the text's own 100000 bytes.
    EXPECT_LE(std::filesystem::file_size(dir_ / "out"), static_cast<uintmax_t>(c.listed_size.value_or(100000)));
  }
}

// zlib's own gzip reader is the rule: every input unpacks to what gzread
// gives, and fails where it fails, with its words.
TEST_F(GunzipTest, ReadsAsZlibsGzipReaderDoes) {
  const std::string good = GzipOf("hello, gzip\n");
  // The different ending shows up a lost or misplaced last block.
  const std::string big = GzipOf(std::string(200000, 'b') + "end");
  std::string bad_crc = good;
  // The checksum takes the bytes from size - 8 to size - 5, so this damages it and leaves the
  // length intact.
  bad_crc[bad_crc.size() - 6] = static_cast<char>(bad_crc[bad_crc.size() - 6] ^ 0xFF);
  std::string bad_block = good;
  // zlib's header here is 10 bytes, so byte 10 starts the compressed data. The flip turns its
  // block type from 01 (fixed codes) into 11, which deflate reserves as invalid.
  bad_block[10] = static_cast<char>(bad_block[10] ^ 0x55);
  std::string bad_method = good;
  // Byte 2 names the compression method; gzip knows only 8, deflate.
  bad_method[2] = 7;
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"half the magic", "\x1f"},
      {"the magic alone", "\x1f\x8b"},
      {"plain text", "plain bytes, not gzip"},
      {"one member", good},
      {"a large member", big},
      {"two members", good + big},
      {"trailing garbage", good + "garbage"},
      {"one trailing byte", good + "x"},
      {"cut in its data", good.substr(0, 15)},
      {"second member cut", good + good.substr(0, 12)},
      {"bad check", bad_crc},
      {"bad block", bad_block},
      {"bad method", bad_method},
  };
  for (const auto& [label, bytes] : cases) {
    SCOPED_TRACE(label);
    const size_t seen = capture_.Messages().size();
    OpenSource(bytes);
    std::unique_ptr<WritableFile> out = LocalFileSystem().Create((dir_ / "out").string());
    const GunzipResult result = GunzipToFile(*reader_, out.get(), capture_.log);
    const std::vector<std::string> all = capture_.Messages();
    const std::vector<std::string> logged(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());

    const std::string path = (dir_ / "in.gz").string();
    gzFile zlib = gzopen(path.c_str(), "rb");
    ASSERT_NE(zlib, nullptr);
    // gzread passes a file that is not gzip through unchanged and reports success, so only
    // gzdirect tells such input apart. It is true for an empty file too.
    const bool direct = gzdirect(zlib) != 0;
    std::string unpacked;
    char buffer[kGunzipBufferSize];
    int n = 0;
    while ((n = gzread(zlib, buffer, sizeof buffer)) > 0) unpacked.append(buffer, static_cast<size_t>(n));
    int error = Z_OK;
    // Copied before gzclose, which frees the text gzerror points to.
    const std::string text = gzerror(zlib, &error);
    gzclose(zlib);

    // Here gzread's bytes are no model: unpacking must refuse the input.
    if (direct) {
      EXPECT_EQ(result.outcome, Outcome::ReadFailed);
      EXPECT_EQ(result.zlib_error, Z_DATA_ERROR);
    } else if (n < 0) {
      EXPECT_EQ(result.outcome, Outcome::ReadFailed);
      EXPECT_EQ(result.zlib_error, error);
      // The whole message must be zlib's text, which already begins with the path.
      EXPECT_THAT(logged, ::testing::ElementsAre(text));
    } else if (error != Z_OK) {
      // gzread ended with 0, not a negative number, yet left an error: the stream stopped early.
      // What it gave until then must be in the output.
      EXPECT_EQ(result.outcome, Outcome::Truncated);
      EXPECT_EQ(test::ReadFile(dir_ / "out"), unpacked);
    } else {
      EXPECT_EQ(result.outcome, Outcome::Done);
      EXPECT_EQ(test::ReadFile(dir_ / "out"), unpacked);
      EXPECT_THAT(logged, ::testing::IsEmpty());
    }
  }
}

}  // namespace
}  // namespace veltra
