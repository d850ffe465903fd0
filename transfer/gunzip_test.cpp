/*
 * Runs GunzipToFile on real files in a temporary folder and compares the outcome, zlib's code, the
 * log text and the output bytes. Gzip bytes come from GzipOf, may be cut by the test, and go
 * through OpenSource into in.gz, which the shared reader opens after closing what it held. The
 * captured log grows for the whole test, so a check must either expect all messages so far or
 * count from where its step began.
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
    ASSERT_TRUE(reader_.Open((dir_ / "in.gz").string()));
  }
  std::string GzipOf(std::string_view text) {
    // Built in a file of its own, because reader_ may still have in.gz open from an earlier step.
    const std::string path = (dir_ / "made.gz").string();
    gzFile out = gzopen(path.c_str(), "wb");
    gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
    gzclose(out);
    return test::ReadFile(path);
  }

  test::TempDir dir_;
  test::LogCapture capture_;
  GzReader reader_;
};

TEST_F(GunzipTest, UnpacksIntoTheOutput) {
  OpenSource(GzipOf("hello, gzip"));
  std::unique_ptr<WritableFile> out = LocalFileSystem().Create((dir_ / "out").string());
  const GunzipResult result = GunzipToFile(reader_, out.get(), capture_.log);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(test::ReadFile(dir_ / "out"), "hello, gzip");
}

// Each failure says which side failed, and a read failure carries zlib's code.
TEST_F(GunzipTest, FailuresNameTheirSide) {
  // These bytes lack the gzip header, so the gzdirect check refuses them before anything is read
  // or written.
  OpenSource("plain bytes, not gzip");
  std::unique_ptr<WritableFile> out = LocalFileSystem().Create((dir_ / "out").string());
  const GunzipResult not_gzip = GunzipToFile(reader_, out.get(), capture_.log);
  EXPECT_EQ(not_gzip.outcome, Outcome::ReadFailed);
  EXPECT_EQ(not_gzip.zlib_error, Z_DATA_ERROR);

  OpenSource(GzipOf("data"));
  // The source is good and its first block is read; the missing output is noticed only when that
  // block is to be written.
  const GunzipResult no_output = GunzipToFile(reader_, nullptr, capture_.log);
  EXPECT_EQ(no_output.outcome, Outcome::WriteFailed);

  // A reader never opened fails before anything is logged, which is why two messages are expected
  // for three failures.
  GzReader closed;
  EXPECT_EQ(GunzipToFile(closed, nullptr, capture_.log).outcome, Outcome::ReadFailed);
  EXPECT_THAT(capture_.Messages(), ::testing::ElementsAre("压缩文件'" + (dir_ / "in.gz").string() + "'不是gzip格式!",
                                                          "解压文件时写盘失败!"));
}

// A stream cut short, or one that does not unpack to the listed size, fails
// and leaves nothing beyond the listed size in the output.
TEST_F(GunzipTest, StreamMustEndCleanlyAtTheListedSize) {
  // Longer than one buffer: six full blocks of 16384 bytes make 98304, and 1696 bytes remain for a
  // seventh.
  const std::string text(100000, 'x');
  const std::string whole = GzipOf(text);
  struct Case {
    const char* label;
    std::string source;
    std::optional<int64_t> listed_size;
    Outcome outcome;
    const char* message;
  };
  // A gzip stream ends in an 8-byte trailer. Cutting 12 bytes reaches into the compressed data;
  // cutting 4 leaves the data whole but the trailer halved, which must still count as Truncated
  // though the right size is listed.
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
    const GunzipResult result = GunzipToFile(reader_, out.get(), capture_.log, c.listed_size);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.bad_data(), c.outcome != Outcome::Done);
    const std::vector<std::string> all = capture_.Messages();
    const std::vector<std::string> logged(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    if (c.message != nullptr) {
      EXPECT_THAT(logged, ::testing::ElementsAre("压缩文件'" + (dir_ / "in.gz").string() + c.message));
    } else {
      EXPECT_THAT(logged, ::testing::IsEmpty());
    }
    // After a failed unpacking the output is still open, so it is destroyed here before the file's
    // size is read.
    out.reset();
    EXPECT_LE(std::filesystem::file_size(dir_ / "out"), static_cast<uintmax_t>(c.listed_size.value_or(100000)));
  }
}

}  // namespace
}  // namespace veltra
