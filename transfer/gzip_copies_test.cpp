/*
 * Runs RemoveAllGzipCopies on real files under the fixture's send folder and checks which names
 * go, the number returned and what is logged. The fixture's file system can be told to refuse a
 * removal, which brings out the failure path.
 */
#include "transfer/gzip_copies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transfer/upload_test_fixture.h"

namespace veltra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class GzipCopiesTest : public test::UploadFixture {};

// At start-up every ".gz" file of gz/ is an earlier run's copy; nothing else
// there, and nothing of the send folder itself, is touched.
TEST_F(GzipCopiesTest, LeftoverCopiesAreRemovedAndNothingElse) {
  const std::filesystem::path gz = send_ / "gz";
  // This folder's name passes the suffix check, so it is spared only because folders are left out
  // of the listing.
  std::filesystem::create_directories(gz / "folder.gz");
  for (const char* name : {"a.txt.gz", "基金净值.DAT.gz", "B.gz"}) test::WriteFile(gz / name, "gzip bytes");
  test::WriteFile(gz / "notes.txt", "kept");
  // The suffix is compared with case, so ".GZ" does not match.
  test::WriteFile(gz / "upper.GZ", "kept");
  PutFile("a.txt", test::TextBytes(10));

  EXPECT_EQ(RemoveAllGzipCopies(fs_, log_, conf_.send_folder), 3u);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(gz)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_THAT(left, ElementsAre("folder.gz", "notes.txt", "upper.GZ"));
  EXPECT_TRUE(std::filesystem::exists(Send("a.txt")));
  EXPECT_THAT(NewMessages(), IsEmpty());
}

TEST_F(GzipCopiesTest, NothingToRemoveOrNoWayToRemoveIt) {
  // An empty send folder returns before anything is listed.
  EXPECT_EQ(RemoveAllGzipCopies(fs_, log_, ""), 0u);
  EXPECT_EQ(RemoveAllGzipCopies(fs_, log_, conf_.send_folder), 0u) << "no gz/ folder";

  const std::filesystem::path stuck = send_ / "gz" / "stuck.txt.gz";
  std::filesystem::create_directories(stuck.parent_path());
  test::WriteFile(stuck, "gzip bytes");
  // A refused removal is logged and left out of the count.
  fs_.undeletable.insert(stuck.string());
  EXPECT_EQ(RemoveAllGzipCopies(fs_, log_, conf_.send_folder), 0u);
  EXPECT_THAT(NewMessages(), ElementsAre("删除临时压缩文件" + stuck.string() + "失败!"));
}

}  // namespace
}  // namespace veltra
