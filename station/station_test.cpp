#include "station/station.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "text/gbk_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_host.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// An installation laid out as ROOT/bin (the working directory), ROOT/cfg and
// ROOT/log, with both transfer folders in place unless a test removes them.
class StationStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"bin", "cfg", "log", "recv", "send"}) fs::create_directories(dir_ / sub);
    saved_cwd_ = fs::current_path();
    fs::current_path(dir_ / "bin");
    WriteIni("IPNu=4711\r\nIPaddr=127.255.255.254\r\nRecvFilePath=../recv/\r\nSendFilePath=../send/\r\n");
  }
  void TearDown() override { fs::current_path(saved_cwd_); }

  void WriteIni(const std::string& body) { test::WriteFile(dir_ / "cfg" / "NOVAR.ini", "[CONFIG]\r\n" + body); }

  std::string LogText() {
    std::string all;
    for (const auto& entry : fs::directory_iterator(dir_ / "log")) all += GbkToUtf8Lossy(test::ReadFile(entry.path()));
    return all;
  }

  std::vector<std::string> Messages(Station& station) {
    host_.PumpMessages(station);
    std::vector<std::string> out;
    for (const std::string& line : host_.Panel()) out.push_back(test::WithoutStamp(line));
    return out;
  }

  test::TempDir dir_;
  fs::path saved_cwd_;
  test::TestHost host_;
  test::TestClock clock_;
};

TEST_F(StationStartTest, StartsInOrderAndShutsDownOnConfirmedExit) {
  Station station(host_, clock_);
  EXPECT_EQ(station.LinkState, LinkState::NotStarted);
  EXPECT_EQ(station.OnInitDialog(), 1);

  EXPECT_THAT(host_.Calls(), ElementsAre("SetUpMainWindow", "AskSystemPassword", "RefreshTexts", "SetTimer 1",
                                         "SetTimer 2", "SetTimer 3"));
  EXPECT_EQ(host_.Timers(), (std::map<int, uint32_t>{{1, 1000}, {2, 100}, {3, 180000}}));
  EXPECT_TRUE(station.SocketThreadRunning());
  EXPECT_TRUE(station.SendThreadRunning());
  EXPECT_EQ(station.SystemPassword, "secret");
  EXPECT_EQ(station.LinkState, LinkState::Down);
  EXPECT_EQ(station.ServerList.size(), 1u);
  EXPECT_EQ(host_.extent, 700);
  const auto started = Messages(station);
  ASSERT_GE(started.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(started.begin(), started.begin() + 3),
              ElementsAre("欢迎使用Veltra系统 (20070816)", "*--------------------------------------*", "小站使用软加密"));
  // The Socket Thread may report the attempt's failure before this line.
  EXPECT_THAT(started, ::testing::Contains("正在以小站号 4711 连接地面服务器 127.255.255.254，等待服务器响应"));

  station.ConfirmExit();
  EXPECT_EQ(station.StopRequested, 1);
  EXPECT_FALSE(station.SocketThreadRunning());
  EXPECT_FALSE(station.SendThreadRunning());
  EXPECT_EQ(host_.closed_result, IDCANCEL);
  EXPECT_EQ(station.ExitStatus(), kExitNormal);
  EXPECT_EQ(host_.Timers(), (std::map<int, uint32_t>{{3, 180000}}));
  ASSERT_FALSE(host_.Boxes().empty());
  EXPECT_EQ(host_.Boxes().back().text, " 您肯定需要退出Veltra系统吗？   \n\n");
  EXPECT_EQ(host_.Boxes().back().caption, "Veltra系统");
  EXPECT_EQ(host_.Boxes().back().style, BoxStyle::QuestionOkCancel);
  const auto messages = Messages(station);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], "谢谢使用Mordane公司Veltra系统..再见!");
  EXPECT_EQ(messages.back(), "   ");
}

TEST_F(StationStartTest, ExitNotConfirmedChangesNothing) {
  Station station(host_, clock_);
  station.OnInitDialog();
  host_.box_answer = IDCANCEL;
  station.OnCloseRequest();
  EXPECT_EQ(station.StopRequested, 0);
  EXPECT_TRUE(station.SendThreadRunning());
  EXPECT_FALSE(host_.closed_result.has_value());
  host_.box_answer = IDOK;
  station.OnCloseRequest();
  EXPECT_FALSE(station.SendThreadRunning());
}

TEST_F(StationStartTest, UnconfiguredStationWarnsOpensTheDialogAndExits) {
  WriteIni("IPaddr=1.2.3.4\r\n");
  Station station(host_, clock_);
  station.OnInitDialog();
  ASSERT_EQ(host_.Boxes().size(), 1u);
  EXPECT_EQ(host_.Boxes()[0].caption, "Veltra");
  EXPECT_THAT(host_.Boxes()[0].text, HasSubstr("系统还没有进行设置，不能接收数据!"));
  EXPECT_EQ(host_.config_dialogs, 1);
  EXPECT_EQ(host_.exit_status, 255);
  EXPECT_THAT(host_.Calls(), Not(::testing::Contains("AskSystemPassword")));
  EXPECT_FALSE(station.SocketThreadRunning());
  EXPECT_TRUE(station.ServerList.empty());
}

TEST_F(StationStartTest, CancelledPasswordEndsTheProcessWithoutALogLine) {
  host_.password = {PasswordEnd::Cancel, ""};
  Station station(host_, clock_);
  station.OnInitDialog();
  EXPECT_EQ(host_.exit_status, 255);
  EXPECT_FALSE(host_.closed_result.has_value());
  EXPECT_FALSE(station.SocketThreadRunning());
  EXPECT_EQ(LogText(), "");
}

TEST_F(StationStartTest, PasswordNotConfirmedOrTooLongIsAFailedLogin) {
  struct Case {
    PasswordAnswer answer;
    bool accepted;
  };
  const Case cases[] = {
      {{PasswordEnd::Other, ""}, false},
      {{PasswordEnd::Ok, std::string(18, 'p')}, false},
      {{PasswordEnd::Ok, "九个汉字的系统密码"}, false},  // 18 bytes on the wire
      {{PasswordEnd::Ok, std::string(17, 'p')}, true},
      {{PasswordEnd::Ok, "八个汉字系统密码a"}, true},
      {{PasswordEnd::Ok, ""}, true},
  };
  for (const Case& c : cases) {
    test::TestHost host;
    host.password = c.answer;
    Station station(host, clock_);
    station.OnInitDialog();
    EXPECT_EQ(station.SocketThreadRunning(), c.accepted) << c.answer.text;
    if (c.accepted) {
      EXPECT_EQ(station.SystemPassword, c.answer.text);
      continue;
    }
    EXPECT_EQ(host.closed_result, IDCANCEL);
    EXPECT_EQ(station.ExitStatus(), kExitStartupFailed);
    host.PumpMessages(station);
    EXPECT_THAT(host.Panel().back(), HasSubstr("登录失败，退出！"));
    EXPECT_THAT(LogText(), Not(HasSubstr(c.answer.text.empty() ? "\x01" : c.answer.text)));
  }
}

TEST_F(StationStartTest, FailedDataStepLeavesTheWindowOpenWithoutTimers) {
  fs::remove(dir_ / "send");
  Station station(host_, clock_);
  EXPECT_EQ(station.OnInitDialog(), 1);
  EXPECT_TRUE(station.SocketThreadRunning());
  EXPECT_FALSE(station.SendThreadRunning());
  EXPECT_TRUE(host_.Timers().empty());
  EXPECT_EQ(station.LinkState, LinkState::NotStarted);
  ASSERT_EQ(host_.Boxes().size(), 1u);
  EXPECT_EQ(host_.Boxes()[0].text, "数据初始化失败！系统无法正常运行");
  EXPECT_THAT(Messages(station), ::testing::Contains("数据初始化失败"));
  EXPECT_TRUE(fs::is_directory(dir_ / "send"));

  station.ConfirmExit();
  EXPECT_EQ(host_.Boxes().size(), 2u);
  EXPECT_FALSE(station.SocketThreadRunning());
  EXPECT_EQ(host_.closed_result, IDCANCEL);
}

TEST_F(StationStartTest, TimerFailures) {
  {
    test::TestHost host;
    host.failing_timers = {2};
    Station station(host, clock_);
    EXPECT_EQ(station.OnInitDialog(), -1);
    EXPECT_EQ(host.Boxes().back().text, "系统资源紧缺，不能创建数据定时器！");
    EXPECT_FALSE(host.closed_result.has_value());
    EXPECT_FALSE(station.SendThreadRunning());
  }
  {
    test::TestHost host;
    host.failing_timers = {3};
    Station station(host, clock_);
    EXPECT_EQ(station.OnInitDialog(), 0);
    EXPECT_EQ(host.Boxes().back().text, "系统资源紧缺，不能创建数据定时器！");
    EXPECT_EQ(host.closed_result, -1);
    EXPECT_FALSE(station.SendThreadRunning());
    EXPECT_NE(station.ExitStatus(), kExitNormal);
  }
}

TEST_F(StationStartTest, ProtocolWithoutServersIsLoggedAndHarmless) {
  WriteIni("IPNu=4711\r\nProtocol=9\r\nRecvFilePath=../recv/\r\nSendFilePath=../send/\r\n");
  Station station(host_, clock_);
  EXPECT_EQ(station.OnInitDialog(), 1);
  EXPECT_TRUE(station.ServerList.empty());
  EXPECT_THAT(Messages(station), ::testing::Contains("没有配置任何服务器，无法建立连接，系统退出！"));
  for (int id : {1, 2, 3}) station.OnTimer(id);
  station.ConfirmExit();
  EXPECT_EQ(station.ExitStatus(), kExitNormal);
}

TEST_F(StationStartTest, ConfigurationNotesReachTheLogFolderFixedFirst) {
  std::string ids;
  for (int i = 0; i < 31; ++i) ids += 'R' + std::to_string(i) + ",";
  WriteIni("IPNu=4711\r\nRecvFilePath=../recv/\r\nSendFilePath=../send/\r\nRefuseFileName=" + ids + "\r\n");
  Station station(host_, clock_);
  station.OnInitDialog();
  EXPECT_EQ(station.ConfStr.refused_count, 30);
  EXPECT_THAT(LogText(), HasSubstr("忽略'R30'"));
}

}  // namespace
}  // namespace veltra
