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
  OpenSource("plain bytes, not gzip");
  std::unique_ptr<WritableFile> out = LocalFileSystem().Create((dir_ / "out").string());
  const GunzipResult not_gzip = GunzipToFile(reader_, out.get(), capture_.log);
  EXPECT_EQ(not_gzip.outcome, Outcome::ReadFailed);
  EXPECT_EQ(not_gzip.zlib_error, Z_DATA_ERROR);

  OpenSource(GzipOf("data"));
  const GunzipResult no_output = GunzipToFile(reader_, nullptr, capture_.log);
  EXPECT_EQ(no_output.outcome, Outcome::WriteFailed);

  GzReader closed;
  EXPECT_EQ(GunzipToFile(closed, nullptr, capture_.log).outcome, Outcome::ReadFailed);
  EXPECT_THAT(capture_.Messages(), ::testing::ElementsAre("压缩文件'" + (dir_ / "in.gz").string() + "'不是gzip格式!",
                                                          "解压文件时写盘失败!"));
}

}  // namespace
}  // namespace veltra
