/*
 * Checks the ownership and mode rule in two ways: JudgeStatus on made-up status values, which need
 * no accounts or special rights, and JudgePath on real files in a temporary folder. The part that
 * gives a file to another owner runs only as root.
 */
#include "platform/path_trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;

// Plain numbers that need no matching accounts, because JudgeStatus only compares them.
constexpr uid_t kUser = 1000;
constexpr uid_t kOther = 1001;

TEST(PathTrustTest, OwnerAndWritersDecide) {
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool private_group;
    PathTrust trust;
  };
  const Case cases[] = {
      {"the user's, 0644", kUser, 0644, false, PathTrust::Trusted},
      {"the user's, 0600", kUser, 0600, false, PathTrust::Trusted},
      {"root's", 0, 0644, false, PathTrust::Trusted},
      {"root's folder, 0755", 0, S_IFDIR | 0755, false, PathTrust::Trusted},
      {"another user's", kOther, 0644, false, PathTrust::OtherOwner},
      {"another user's, read-only", kOther, 0400, false, PathTrust::OtherOwner},
      {"writable by others", kUser, 0646, false, PathTrust::OthersWritable},
      {"a sticky folder writable by all", 0, S_IFDIR | 01777, false, PathTrust::OthersWritable},
      {"writable by its group", kUser, 0664, false, PathTrust::GroupWritable},
      {"writable by the user's own group", kUser, 0664, true, PathTrust::Trusted},
      {"the user's own group, writable by others", kUser, 0666, true, PathTrust::OthersWritable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat status {};
    // Owner and mode are the only fields JudgeStatus reads; the rest stay zero.
    status.st_uid = c.owner;
    status.st_mode = c.mode;
    EXPECT_EQ(JudgeStatus(status, kUser, c.private_group), c.trust);
  }
}

TEST(PathTrustTest, RealFilesAreJudgedAsTheyAreNow) {
  test::TempDir dir;
  const fs::path file = dir / "NOVAR.ini";
  test::WriteFile(file, "[CONFIG]\r\n");
  // Set explicitly, so that the verdict does not depend on the mode the file was created with.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(JudgePath(file.string()).trust, PathTrust::Trusted);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  EXPECT_EQ(JudgePath(file.string()).trust, PathTrust::OthersWritable);
  EXPECT_EQ(JudgePath((dir / "missing").string()).trust, PathTrust::Missing);
  // A link counts as what it leads to.
  fs::create_symlink(file, dir / "link");
  EXPECT_EQ(JudgePath((dir / "link").string()).trust, PathTrust::OthersWritable);
  if (::geteuid() != 0) return;  // only root gives a file away
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // The effective user is root here, so 65534 is neither the user nor uid 0.
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  const PathVerdict given = JudgePath(file.string());
  EXPECT_EQ(given.trust, PathTrust::OtherOwner);
  // Holds even where 65534 has no account, since UserName then returns the number.
  EXPECT_FALSE(given.who.empty());
}

}  // namespace
}  // namespace veltra
