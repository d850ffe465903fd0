/*
 * Checks the stream test against real pipes and the line prefixes against fixed texts. The fixture
 * opens a fresh pipe for each stream test and afterwards closes it and unsets the variable, so
 * that no other test sees it.
 */
#include "hosts/stationd/journal_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace veltra {
namespace {

class JournalStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
    ::unsetenv("JOURNAL_STREAM");
  }
  // Writes a descriptor's device and inode in the form the variable uses.
  std::string NameOf(int fd) {
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  }
  int fds_[2] = {-1, -1};
};

TEST_F(JournalStreamTest, TheStreamTheVariableNames) {
  EXPECT_FALSE(IsJournalStream(fds_[1]));
  ::setenv("JOURNAL_STREAM", NameOf(fds_[1]).c_str(), 1);
  EXPECT_TRUE(IsJournalStream(fds_[1]));
  // Both ends of a pipe are one inode; another stream is not the journal.
  int other[2];
  ASSERT_EQ(::pipe(other), 0);
  EXPECT_FALSE(IsJournalStream(other[1]));
  ::close(other[0]);
  ::close(other[1]);
  // Each value breaks the DEVICE:INODE form: something after the inode, a number missing, or a
  // third part.
  for (const std::string& bad : std::vector<std::string>{NameOf(fds_[1]) + "x", "", ":", "12", NameOf(fds_[1]) + ":1"}) {
    ::setenv("JOURNAL_STREAM", bad.c_str(), 1);
    EXPECT_FALSE(IsJournalStream(fds_[1])) << bad;
  }
}

TEST(JournalPrefixTest, EveryLineCarriesThePriority) {
  EXPECT_EQ(WithPriority("08:00:00  连接断开", LinePriority::Warning), "<4>08:00:00  连接断开");
  // The empty line between the two texts needs a prefix of its own.
  EXPECT_EQ(WithPriority("[Veltra] 系统还没有进行设置\n\n请进入", LinePriority::Error),
            "<3>[Veltra] 系统还没有进行设置\n<3>\n<3>请进入");
  // An empty text still counts as one line.
  EXPECT_EQ(WithPriority("", LinePriority::Info), "<6>");
}

}  // namespace
}  // namespace veltra
