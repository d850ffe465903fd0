#include "metrics/metrics_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;

TEST(MetricsFileTest, ReplacesTheFileWholeAndLeavesNothingElse) {
  test::TempDir dir;
  const std::string path = (dir.path() / "veltra.prom").string();
  std::string error;
  ::umask(077);
  ASSERT_TRUE(WriteMetricsFile(path, "a 1\n", error)) << error;
  ASSERT_TRUE(WriteMetricsFile(path, "a 2\n", error)) << error;
  ::umask(022);
  EXPECT_EQ(test::ReadFile(path), "a 2\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);  // the collector is another user
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(MetricsFileTest, AMissingFolderIsAReason) {
  test::TempDir dir;
  std::string error;
  EXPECT_FALSE(WriteMetricsFile((dir.path() / "no" / "veltra.prom").string(), "a 1\n", error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

}  // namespace
}  // namespace veltra
