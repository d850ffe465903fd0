/*
 * Runs the start-up data step and the file sweep against real temporary folders, with file times
 * set relative to one fixed instant so that ages are exact to the second. The log capture owns the
 * temporary folder, the clock and the log, and the fixture refers into it. Tests lay out files and
 * settings, call the step or the sweep, then check the disk, the panel lines and the display
 * texts. The transfer folders are not made in advance, and the step fails until both exist.
 */
#include "station/station_data.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/recording_display.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kDay = 86400;
// Day 20833 since 1970, so a file dated at the epoch is older than the 20000 days used below and
// younger than kMaxSweepDays.
constexpr int64_t kNow = 1800000000;

class StationDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conf_.station_no = "4711";
    conf_.receive_folder = (dir_ / "recv").string() + "/";
    conf_.send_folder = (dir_ / "send").string() + "/";
  }

  std::vector<std::string> PanelMessages() { return capture_.Messages(); }
  void MakeTransferFolders() {
    fs::create_directories(dir_ / "recv");
    fs::create_directories(dir_ / "send");
  }

  fs::path MakeFile(const fs::path& path, int64_t age_seconds) {
    test::WriteFile(path, "x");
    test::SetFileTime(path, kNow - age_seconds);
    return path;
  }

  // Declared first because the references below bind to its members; it is built before them and
  // destroyed after them.
  test::LogCapture capture_{kNow};
  const test::TempDir& dir_ = capture_.dir;
  test::RecordingDisplay display_;
  test::TestClock& clock_ = capture_.clock;
  EventLog& log_ = capture_.log;
  StationSettings conf_;
};

// A folder that had to be created still counts as missing and ends the step. The first start makes
// recv and stops, the second finds recv, makes send and stops, and the third finds both.
TEST_F(StationDataTest, BothFoldersMissingNeedThreeStarts) {
  EXPECT_FALSE(InitStationData(conf_, log_.LogDir(), log_, display_, clock_, LocalFileSystem()));
  EXPECT_TRUE(fs::is_directory(dir_ / "recv"));
  EXPECT_FALSE(fs::exists(dir_ / "send"));
  EXPECT_FALSE(InitStationData(conf_, log_.LogDir(), log_, display_, clock_, LocalFileSystem()));
  EXPECT_TRUE(fs::is_directory(dir_ / "send"));
  EXPECT_TRUE(InitStationData(conf_, log_.LogDir(), log_, display_, clock_, LocalFileSystem()));
}

TEST_F(StationDataTest, FolderThatCannotBeMadeIsLoggedWithItsError) {
  // Only the last level is created, so a missing parent gives ENOENT, the 2 in the message.
  conf_.receive_folder = (dir_ / "no" / "recv").string() + "/";
  EXPECT_FALSE(InitStationData(conf_, log_.LogDir(), log_, display_, clock_, LocalFileSystem()));
  const auto messages = PanelMessages();
  EXPECT_EQ(messages.back(), "错误：不能创建或打开接收文件路径 " + conf_.receive_folder + " ，错误码 2 !");

  conf_.receive_folder = (dir_ / "log").string();
  conf_.send_folder = (dir_ / "bin" / "x" / "send").string();
  EXPECT_FALSE(InitStationData(conf_, log_.LogDir(), log_, display_, clock_, LocalFileSystem()));
  EXPECT_EQ(PanelMessages().back(), "错误：不能创建或打开发送文件目录 " + conf_.send_folder + " ，错误码 2 !");
}

TEST_F(StationDataTest, WelcomeLinesTextsAndDump) {
  conf_.user_type = 3;
  // The transfer folders are missing (the first is made, the step stops
  // there): the welcome, the texts and the dump come before.
  EXPECT_FALSE(InitStationData(conf_, log_.LogDir(), log_, display_, clock_, LocalFileSystem()));
  const auto messages = PanelMessages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0], "欢迎使用Veltra系统 (20070816)");
  EXPECT_EQ(messages[1], "*--------------------------------------*");
  EXPECT_EQ(display_.Text(DisplayText::StationNo), "小站号:4711");
  EXPECT_EQ(display_.Text(DisplayText::UserType), "销售代理人/基金管理人");
  const std::string file = test::ReadFile(log_.DayFilePath());
  EXPECT_NE(file.find("ConfStr.IPNu=4711"), std::string::npos);
}

// The display is shared by the cases, so the empty texts after type 3 also show that an unknown
// type overwrites the earlier text.
TEST_F(StationDataTest, UserTypeTexts) {
  MakeTransferFolders();
  const std::pair<int32_t, const char*> cases[] = {
      {0, ""}, {1, "销售代理人"}, {2, "基金管理人"}, {3, "销售代理人/基金管理人"}, {4, ""}, {7, ""}};
  for (const auto& [usr_type, text] : cases) {
    conf_.user_type = usr_type;
    EXPECT_TRUE(InitStationData(conf_, log_.LogDir(), log_, display_, clock_, LocalFileSystem()));
    EXPECT_EQ(display_.Text(DisplayText::UserType), text) << usr_type;
  }
}

// The sweep keeps an age equal to the limit: 3 days are 259200 seconds, so exact stays and older,
// at 259201, goes. Subfolders are neither removed nor entered, whatever their age.
TEST_F(StationDataTest, SweepKeepsExactlyNDaysAndDeletesOneSecondOlder) {
  fs::create_directories(dir_ / "recv" / "sub");
  fs::create_directories(dir_ / "send");
  conf_.clear_files_days = 3;
  MakeFile(dir_ / "recv" / "exact", 3 * kDay);
  MakeFile(dir_ / "recv" / "older", 3 * kDay + 1);
  MakeFile(dir_ / "recv" / "sub" / "deep", 100 * kDay);
  // Set last, since creating deep inside the folder renews the folder's own modification time.
  test::SetFileTime(dir_ / "recv" / "sub", kNow - 100 * kDay);
  MakeFile(dir_ / "log" / "NOVAR0101.log", 7 * kDay);
  MakeFile(dir_ / "log" / "NOVAR0102.log", 7 * kDay + 1);

  EXPECT_TRUE(InitStationData(conf_, log_.LogDir(), log_, display_, clock_, LocalFileSystem()));
  EXPECT_TRUE(fs::exists(dir_ / "recv" / "exact"));
  EXPECT_FALSE(fs::exists(dir_ / "recv" / "older"));
  EXPECT_TRUE(fs::exists(dir_ / "recv" / "sub" / "deep"));
  EXPECT_TRUE(fs::exists(dir_ / "log" / "NOVAR0101.log"));
  EXPECT_FALSE(fs::exists(dir_ / "log" / "NOVAR0102.log"));
  const auto messages = PanelMessages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "旧文件'" + conf_.receive_folder + "older' 被删除!"),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "旧文件'" + (dir_ / "log" / "NOVAR0102.log").string() + "' 被删除!"),
            messages.end());
}

TEST_F(StationDataTest, NoReceiveSweepWithZeroDaysButTheLogIsSweptAnyway) {
  fs::create_directories(dir_ / "recv");
  fs::create_directories(dir_ / "send");
  conf_.clear_files_days = 0;  // also what -3 in the file reads as
  MakeFile(dir_ / "recv" / "ancient", 5000 * kDay);
  MakeFile(dir_ / "log" / "NOVAR0102.log", 8 * kDay);
  EXPECT_TRUE(InitStationData(conf_, log_.LogDir(), log_, display_, clock_, LocalFileSystem()));
  EXPECT_TRUE(fs::exists(dir_ / "recv" / "ancient"));
  EXPECT_FALSE(fs::exists(dir_ / "log" / "NOVAR0102.log"));
}

// Each count in the loop is cut to 32767 days before it is multiplied. That is 2831068800 seconds,
// more than a signed 32-bit number can hold, hence the 64-bit product in the sweep.
TEST_F(StationDataTest, DayCountsBeyondSixteenBitsNeverSweepFreshFiles) {
  fs::create_directories(dir_ / "recv");
  fs::create_directories(dir_ / "send");
  MakeFile(dir_ / "recv" / "fresh", 2 * kDay);
  MakeFile(dir_ / "recv" / "epoch", kNow);  // 1970: about 20 800 days old
  // As a 16-bit count these would be 1 day and -32768 days.
  for (const int32_t days : {65537, 98304, 32768, INT32_MAX}) {
    conf_.clear_files_days = days;
    EXPECT_TRUE(InitStationData(conf_, log_.LogDir(), log_, display_, clock_, LocalFileSystem()));
    EXPECT_TRUE(fs::exists(dir_ / "recv" / "fresh")) << days;
    EXPECT_TRUE(fs::exists(dir_ / "recv" / "epoch")) << days;
  }
  // Below the cap the count is taken as given, so the epoch file now goes: above it was spared by
  // the limit, not by a sweep that did nothing.
  SweepOldFiles(conf_.receive_folder, 20000, log_, clock_, LocalFileSystem());
  EXPECT_FALSE(fs::exists(dir_ / "recv" / "epoch"));
  EXPECT_TRUE(fs::exists(dir_ / "recv" / "fresh"));
}

TEST_F(StationDataTest, SweepOfAMissingFolderDoesNothing) {
  // One day is the smallest count that gets as far as listing the folder; the failed listing then
  // ends the sweep before a line is logged.
  SweepOldFiles((dir_ / "nowhere").string(), 1, log_, clock_, LocalFileSystem());
  EXPECT_TRUE(PanelMessages().empty());
}

}  // namespace
}  // namespace veltra
