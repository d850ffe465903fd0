#include "transfer/gzip_copies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transfer/upload_test_fixture.h"

namespace veltra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class GzipCopiesTest : public test::UploadFixture {};

// At start-up every ".gz" file of gz/ is an earlier run's copy. Those of
// send-folder files still at the copy's time are uploads it left pending and
// stay; the others go. Nothing else there, and nothing of the send folder
// itself, is touched.
TEST_F(GzipCopiesTest, LeftoverCopiesOfUnchangedFilesStayAndTheRestGo) {
  const std::filesystem::path gz = send_ / "gz";
  std::filesystem::create_directories(gz / "folder.gz");
  for (const char* name : {"a.txt.gz", "基金净值.DAT.gz", "B.gz", "PENDING.TXT.gz", "Saved.txt.gz"}) {
    test::WriteFile(gz / name, "gzip bytes");
    test::SetFileTime(gz / name, kFileTime);
  }
  test::WriteFile(gz / "notes.txt", "kept");
  test::WriteFile(gz / "upper.GZ", "kept");
  PutFile("a.txt", test::TextBytes(10), kFileTime + 1);  // saved again since its copy
  PutFile("Pending.txt", test::TextBytes(10));          // found in any case, as the master names it
  PutFile("Saved.txt", test::TextBytes(10));
  std::filesystem::create_symlink(gz / "Saved.txt.gz", gz / "Linked.txt.gz");
  PutFile("Linked.txt", test::TextBytes(10));

  const LeftoverGzipCopies leftover = SettleLeftoverGzipCopies(fs_, log_, conf_.send_folder);
  EXPECT_EQ(leftover.removed, 4u);
  ASSERT_EQ(leftover.kept.size(), 2u);
  EXPECT_EQ(leftover.kept.at((gz / "PENDING.TXT.gz").string()).name, "Pending.txt");
  EXPECT_EQ(leftover.kept.at((gz / "Saved.txt.gz").string()).date, kFileTime);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(gz)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_THAT(left, ElementsAre("PENDING.TXT.gz", "Saved.txt.gz", "folder.gz", "notes.txt", "upper.GZ"));
  EXPECT_TRUE(std::filesystem::exists(Send("a.txt")));
  EXPECT_THAT(NewMessages(), IsEmpty());
}

TEST_F(GzipCopiesTest, NothingToRemoveOrNoWayToRemoveIt) {
  EXPECT_EQ(SettleLeftoverGzipCopies(fs_, log_, "").removed, 0u);
  EXPECT_EQ(SettleLeftoverGzipCopies(fs_, log_, conf_.send_folder).removed, 0u) << "no gz/ folder";

  const std::filesystem::path stuck = send_ / "gz" / "stuck.txt.gz";
  std::filesystem::create_directories(stuck.parent_path());
  test::WriteFile(stuck, "gzip bytes");
  fs_.undeletable.insert(stuck.string());
  EXPECT_EQ(SettleLeftoverGzipCopies(fs_, log_, conf_.send_folder).removed, 0u);
  EXPECT_THAT(NewMessages(), ElementsAre("删除临时压缩文件" + stuck.string() + "失败!"));
}

}  // namespace
}  // namespace veltra
