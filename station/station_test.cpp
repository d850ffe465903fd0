/*
 * Drives a whole Station through start, timer ticks and shutdown on a fake host, in a temporary
 * installation whose bin folder is the working directory. Loop, display and dialogs write their
 * calls into one shared record, so order can be checked across them, while the station's threads
 * and files are real. A test sets the scripted answers or the configuration, calls Start, and
 * reads back the record, boxes, timers and log. Start's return value alone does not tell the
 * outcome: several refused starts return Done and differ only in the quit or end status.
 */
#include "station/station.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <unistd.h>

#include "text/gbk_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/call_record.h"
#include "tests/support/fake_loop.h"
#include "tests/support/fake_system.h"
#include "tests/support/recording_display.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_clock.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The four parts of a host, each recording what the station asked of it;
// the loop, the display and the dialogs note their calls in one record.
struct FakeHost {
  // The parts keep pointers to this object's own record, so a FakeHost has to stay where it was
  // built.
  FakeHost() {
    loop.record = &record;
    display.record = &record;
    dialogs.record = &record;
  }
  operator StationHost() { return StationHost{loop, display, dialogs, system}; }

  test::CallRecord record;
  test::FakeLoop loop;
  test::RecordingDisplay display;
  test::ScriptedDialogs dialogs;
  test::FakeSystem system;
};

// Every panel line so far, once the posted work has run, without stamps.
std::vector<std::string> PanelMessages(FakeHost& host) {
  // Log lines reach the panel through work posted to the loop, which no test here runs, so that
  // work is run by hand.
  host.loop.RunPosted();
  std::vector<std::string> out;
  for (const std::string& line : host.display.Panel()) out.push_back(test::WithoutStamp(line));
  return out;
}

// An installation laid out as ROOT/bin (the working directory), ROOT/cfg and
// ROOT/log, with both transfer folders in place unless a test removes them.
class StationStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"bin", "cfg", "log", "recv", "send"}) fs::create_directories(dir_ / sub);
    // Saved before the change: the station finds its files relative to the working directory, as
    // in ../cfg/NOVAR.ini, and TearDown has to put the process back.
    saved_cwd_ = fs::current_path();
    fs::current_path(dir_ / "bin");
    WriteIni("IPNu=4711\r\nIPaddr=127.255.255.254\r\nRecvFilePath=../recv/\r\nSendFilePath=../send/\r\n");
  }
  void TearDown() override { fs::current_path(saved_cwd_); }

  // Replaces the whole file, so a test with its own body has to repeat the folder lines from SetUp
  // if the start is to get as far as needing them.
  void WriteIni(const std::string& body) { test::WriteFile(dir_ / "cfg" / "NOVAR.ini", "[CONFIG]\r\n" + body); }

  // The day files are read as GBK, while the literals in the tests are UTF-8. Files are joined in
  // no particular order, so a search should rely only on text within one line.
  std::string LogText() {
    std::string all;
    for (const auto& entry : fs::directory_iterator(dir_ / "log")) all += GbkToUtf8Lossy(test::ReadFile(entry.path()));
    return all;
  }

  std::vector<std::string> Messages() { return PanelMessages(host_); }
  std::vector<test::ShownBox> Boxes() const { return host_.dialogs.Boxes(); }

  test::TempDir dir_;
  fs::path saved_cwd_;
  FakeHost host_;
  test::TestClock clock_;
};

TEST_F(StationStartTest, StartsInOrderAndShutsDownOnConfirmedExit) {
  Station station(host_, clock_);
  EXPECT_EQ(station.link_state(), LinkState::NotStarted);
  EXPECT_EQ(station.Start(), StartResult::Done);

  // Exact list and order: the password comes before the data step, which refreshes the texts, and
  // the timers start only after that step has succeeded.
  EXPECT_THAT(host_.record.Calls(), ElementsAre("SetUpMainWindow", "AskSystemPassword", "RefreshTexts",
                                                "StartTimer Clock", "StartTimer Connection", "StartTimer Token"));
  EXPECT_EQ(host_.loop.Timers(),
            (std::map<LoopTimer, long>{{LoopTimer::Clock, 1000}, {LoopTimer::Connection, 100}, {LoopTimer::Token, 180000}}));
  EXPECT_TRUE(station.SocketThreadRunning());
  EXPECT_TRUE(station.SendThreadRunning());
  EXPECT_EQ(station.system_password().view(), "secret");
  EXPECT_EQ(station.link_state(), LinkState::Down);
  EXPECT_EQ(station.server_count(), 1u);
  EXPECT_EQ(host_.display.extent, 700);
  const auto started = Messages();
  ASSERT_GE(started.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(started.begin(), started.begin() + 3),
              ElementsAre("欢迎使用Veltra系统 (20070816)", "*--------------------------------------*", "小站使用软加密"));
  // The Socket Thread may report the attempt's failure before this line.
  EXPECT_THAT(started, ::testing::Contains("正在以小站号 4711 连接地面服务器 127.255.255.254，等待服务器响应"));

  station.ConfirmExit();
  EXPECT_TRUE(station.StopRequested());
  EXPECT_FALSE(station.SocketThreadRunning());
  EXPECT_FALSE(station.SendThreadRunning());
  EXPECT_EQ(host_.loop.quit_status, kExitNormal);
  EXPECT_EQ(station.ExitStatus(), kExitNormal);
  EXPECT_EQ(host_.loop.Timers(), (std::map<LoopTimer, long>{{LoopTimer::Token, 180000}}));
  EXPECT_THAT(host_.record.Calls(), ::testing::Contains("ReleaseMainWindow"));
  ASSERT_FALSE(Boxes().empty());
  EXPECT_EQ(Boxes().back().text, " 您肯定需要退出Veltra系统吗？   \n\n");
  EXPECT_EQ(Boxes().back().caption, "Veltra系统");
  EXPECT_EQ(Boxes().back().style, BoxStyle::QuestionOkCancel);
  const auto messages = Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], "谢谢使用Mordane公司Veltra系统..再见!");
  EXPECT_EQ(messages.back(), "   ");
}

// The metrics file: written once the station has started, again when the
// interval has passed (not before), and at the exit.
TEST_F(StationStartTest, WritesTheMetricsFile) {
  Station station(host_, clock_);
  const fs::path file = dir_ / "veltra.prom";
  station.SetMetricsFile(file.string());
  clock_.SetNow(1700000000);
  // The station's other threads move the test clock as they wait.
  const uint64_t before_start = clock_.MonotonicMicros();
  ASSERT_EQ(station.Start(), StartResult::Done);
  // Written by the File Thread, but at the exit.
  station.WaitForFileWork();
  const std::string first = test::ReadFile(file);
  EXPECT_THAT(first, HasSubstr("veltra_start_time_seconds 1700000000\n"));
  EXPECT_THAT(first, HasSubstr("veltra_connection_attempts_total 1\n"));
  EXPECT_THAT(first, HasSubstr("veltra_link_line{line=\"ground\"} 1\n"));
  EXPECT_THAT(first, HasSubstr("veltra_link_up 0\n"));
  EXPECT_THAT(first, HasSubstr("veltra_upload_limit_bytes_per_second 20480\n"));
  // Emptied so that a later write shows: the file stays empty as long as nothing is written.
  test::WriteFile(file, "");
  clock_.AdvanceMicros(14'000'000);
  station.OnTimer(LoopTimer::Clock);
  // Not due yet, unless those threads' waits (on a busy machine) have moved
  // the clock past the interval meanwhile.
  const bool before_due = clock_.MonotonicMicros() - before_start < 15'000'000;
  station.WaitForFileWork();
  // Both readings err on the long side: before_start is taken ahead of the first write, and the
  // second reading after the tick. Less than 15 seconds between them therefore means that no write
  // was due.
  if (before_due) {
    EXPECT_EQ(test::ReadFile(file), "");
  }
  clock_.AdvanceMicros(1'000'000);
  station.OnTimer(LoopTimer::Clock);
  station.WaitForFileWork();
  // Holds also when the earlier tick already wrote, because the file is not emptied between the
  // two ticks.
  EXPECT_THAT(test::ReadFile(file), HasSubstr("veltra_connection_attempts_total 1\n"));
  test::WriteFile(file, "");
  station.ConfirmExit();
  // Read without waiting, as the exit writes the file before ConfirmExit returns. The one attempt
  // never came up, so it is no drop.
  EXPECT_THAT(test::ReadFile(file), HasSubstr("veltra_link_drops_total 0\n"));
}

TEST_F(StationStartTest, AMetricsFileThatCannotBeWrittenIsLoggedOnce) {
  Station station(host_, clock_);
  // The parent folder is missing, so the writes at the start, at the 15-second tick and at the
  // exit all fail: three failures, one log line.
  station.SetMetricsFile((dir_ / "missing" / "veltra.prom").string());
  ASSERT_EQ(station.Start(), StartResult::Done);
  clock_.AdvanceMicros(15'000'000);
  station.OnTimer(LoopTimer::Clock);
  station.ConfirmExit();
  const std::string log = LogText();
  const size_t first = log.find("写入失败");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("写入失败", first + 1), std::string::npos) << log;
}

// A connection that came up is counted as lost at the next look, however
// soon it went down; one that never came up is no drop.
TEST(LinkCountersTest, DropsAreConnectionsThatWereUp) {
  LinkCounters counters;
  counters.Observe(LinkState::Down);
  EXPECT_EQ(counters.drops(), 0u);
  // Leaves a mark that the next Down turns into a drop, so a connection shorter than the time
  // between two looks is still counted.
  counters.NoteLinkUp();
  counters.Observe(LinkState::Up);
  EXPECT_EQ(counters.drops(), 0u);
  counters.Observe(LinkState::Down);
  counters.Observe(LinkState::Down);
  EXPECT_EQ(counters.drops(), 1u);
  counters.NoteLinkUp();  // up and down again between two looks
  counters.Observe(LinkState::Down);
  EXPECT_EQ(counters.drops(), 2u);
  counters.NoteAttempt();
  EXPECT_EQ(counters.attempts(), 1u);
}

TEST_F(StationStartTest, ExitNotConfirmedChangesNothing) {
  Station station(host_, clock_);
  EXPECT_EQ(station.Start(), StartResult::Done);
  host_.dialogs.box_answer = BoxAnswer::Cancel;
  station.OnCloseRequest();
  EXPECT_FALSE(station.StopRequested());
  EXPECT_TRUE(station.SendThreadRunning());
  EXPECT_FALSE(host_.loop.quit_status.has_value());
  host_.dialogs.box_answer = BoxAnswer::Ok;
  station.OnCloseRequest();
  EXPECT_FALSE(station.SendThreadRunning());
}

// A terminate request (a signal) runs the same shutdown as a confirmed exit,
// without asking.
TEST_F(StationStartTest, TerminateRequestShutsDownWithoutTheQuestion) {
  Station station(host_, clock_);
  EXPECT_EQ(station.Start(), StartResult::Done);
  // Cancel would block the shutdown if the question were asked, so the stopped threads show that
  // the answer plays no part.
  host_.dialogs.box_answer = BoxAnswer::Cancel;
  station.OnTerminateRequest();
  EXPECT_TRUE(Boxes().empty());
  EXPECT_FALSE(station.SocketThreadRunning());
  EXPECT_FALSE(station.SendThreadRunning());
  EXPECT_EQ(host_.loop.quit_status, kExitNormal);
  EXPECT_EQ(station.ExitStatus(), kExitNormal);
  EXPECT_EQ(Messages().back(), "   ");
}

TEST_F(StationStartTest, UnconfiguredStationWarnsOpensTheDialogAndExits) {
  WriteIni("IPaddr=1.2.3.4\r\n");
  Station station(host_, clock_);
  // The fake system notes the status that would end the process and lets Start return, hence Done.
  EXPECT_EQ(station.Start(), StartResult::Done);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].caption, "Veltra");
  EXPECT_THAT(Boxes()[0].text, HasSubstr("系统还没有进行设置，不能接收数据!"));
  EXPECT_EQ(host_.dialogs.config_dialogs, 1);
  EXPECT_EQ(host_.system.end_status, 255);
  EXPECT_THAT(host_.record.Calls(), Not(::testing::Contains("AskSystemPassword")));
  EXPECT_FALSE(station.SocketThreadRunning());
  EXPECT_EQ(station.server_count(), 0u);
}

TEST_F(StationStartTest, CancelledPasswordEndsTheProcessWithoutALogLine) {
  host_.dialogs.password = {PasswordEnd::Cancel, ""};
  Station station(host_, clock_);
  EXPECT_EQ(station.Start(), StartResult::Done);
  EXPECT_EQ(host_.system.end_status, 255);
  EXPECT_FALSE(host_.loop.quit_status.has_value());
  EXPECT_FALSE(station.SocketThreadRunning());
  // Nothing is logged because the welcome lines belong to the data step, which comes after the
  // password.
  EXPECT_EQ(LogText(), "");
}

// The limit is 17 bytes as sent, not as held in memory. Nine Chinese characters make 18 and are
// refused; eight and a letter make 17 and are accepted, though in UTF-8 they take 25. An empty
// password is accepted when confirmed.
TEST_F(StationStartTest, PasswordNotConfirmedOrTooLongIsAFailedLogin) {
  struct Case {
    PasswordAnswer answer;
    bool accepted;
  };
  const Case cases[] = {
      {{PasswordEnd::Other, ""}, false},
      {{PasswordEnd::Ok, SecretText(std::string(18, 'p'))}, false},
      {{PasswordEnd::Ok, "九个汉字的系统密码"}, false},  // 18 bytes on the wire
      {{PasswordEnd::Ok, SecretText(std::string(17, 'p'))}, true},
      {{PasswordEnd::Ok, "八个汉字系统密码a"}, true},
      {{PasswordEnd::Ok, ""}, true},
  };
  for (const Case& c : cases) {
    // A new host for each case, since the quit status of a refused case would otherwise still be
    // there for the next.
    FakeHost host;
    host.dialogs.password = c.answer;
    Station station(host, clock_);
    EXPECT_EQ(station.Start(), StartResult::Done);
    const std::string typed(c.answer.text.view());
    EXPECT_EQ(station.SocketThreadRunning(), c.accepted) << typed;
    if (c.accepted) {
      EXPECT_EQ(station.system_password().view(), typed);
      continue;
    }
    EXPECT_EQ(host.loop.quit_status, kExitStartupFailed);
    EXPECT_EQ(station.ExitStatus(), kExitStartupFailed);
    EXPECT_THAT(PanelMessages(host).back(), HasSubstr("登录失败，退出！"));
    // Every string contains the empty one, so for an empty password a control byte is searched for
    // instead. The log folder is shared, so the lines of earlier cases are searched too.
    EXPECT_THAT(LogText(), Not(HasSubstr(typed.empty() ? "\x01" : typed)));
  }
}

TEST_F(StationStartTest, FailedDataStepLeavesTheWindowOpenWithoutTimers) {
  // The data step makes the folder again but reports it missing, which fails this one start.
  fs::remove(dir_ / "send");
  Station station(host_, clock_);
  EXPECT_EQ(station.Start(), StartResult::Done);
  // The Socket Thread is started ahead of the data step, the Send Thread and the timers after it.
  EXPECT_TRUE(station.SocketThreadRunning());
  EXPECT_FALSE(station.SendThreadRunning());
  EXPECT_TRUE(host_.loop.Timers().empty());
  EXPECT_EQ(station.link_state(), LinkState::NotStarted);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, "数据初始化失败！系统无法正常运行");
  EXPECT_THAT(Messages(), ::testing::Contains("数据初始化失败"));
  EXPECT_TRUE(fs::is_directory(dir_ / "send"));

  station.ConfirmExit();
  EXPECT_EQ(Boxes().size(), 2u);
  EXPECT_FALSE(station.SocketThreadRunning());
  EXPECT_EQ(host_.loop.quit_status, kExitNormal);
}

// Which timer fails decides the outcome. Without Connection the station stays open with
// TimersMissing and no quit; without Token it closes and quits with kExitStartupFailed. Both show
// the same box, and neither leaves the Send Thread running.
TEST_F(StationStartTest, TimerFailures) {
  {
    FakeHost host;
    host.loop.failing_timers = {LoopTimer::Connection};
    Station station(host, clock_);
    EXPECT_EQ(station.Start(), StartResult::TimersMissing);
    EXPECT_EQ(host.dialogs.Boxes().back().text, "系统资源紧缺，不能创建数据定时器！");
    EXPECT_FALSE(host.loop.quit_status.has_value());
    EXPECT_FALSE(station.SendThreadRunning());
  }
  {
    FakeHost host;
    host.loop.failing_timers = {LoopTimer::Token};
    Station station(host, clock_);
    EXPECT_EQ(station.Start(), StartResult::Closed);
    EXPECT_EQ(host.dialogs.Boxes().back().text, "系统资源紧缺，不能创建数据定时器！");
    EXPECT_EQ(host.loop.quit_status, kExitStartupFailed);
    EXPECT_FALSE(station.SendThreadRunning());
    // Checked beside the quit status because StationApp::Run returns ExitStatus and drops the
    // loop's result.
    EXPECT_NE(station.ExitStatus(), kExitNormal);
  }
}

TEST_F(StationStartTest, ProtocolWithoutServersIsLoggedAndHarmless) {
  WriteIni("IPNu=4711\r\nProtocol=9\r\nRecvFilePath=../recv/\r\nSendFilePath=../send/\r\n");
  Station station(host_, clock_);
  EXPECT_EQ(station.Start(), StartResult::Done);
  EXPECT_EQ(station.server_count(), 0u);
  EXPECT_THAT(Messages(), ::testing::Contains("没有配置任何服务器，无法建立连接，系统退出！"));
  // Having no server stops neither Start nor the timer handlers: each timer is served once with an
  // empty server list, and the exit afterwards is a normal one.
  for (LoopTimer timer : {LoopTimer::Clock, LoopTimer::Connection, LoopTimer::Token}) station.OnTimer(timer);
  station.ConfirmExit();
  EXPECT_EQ(station.ExitStatus(), kExitNormal);
}

TEST_F(StationStartTest, ConfigurationNotesReachTheLogFolderFixedFirst) {
  std::string ids;
  // R0 to R30 are 31 names for a list that takes 30, so the last one, R30, is dropped with a note
  // in the log.
  for (int i = 0; i < 31; ++i) ids += 'R' + std::to_string(i) + ",";
  WriteIni("IPNu=4711\r\nRecvFilePath=../recv/\r\nSendFilePath=../send/\r\nRefuseFileName=" + ids + "\r\n");
  Station station(host_, clock_);
  EXPECT_EQ(station.Start(), StartResult::Done);
  EXPECT_EQ(station.settings().refused_count, 30);
  EXPECT_THAT(LogText(), HasSubstr("忽略'R30'"));
}

// Notes the path of every call that looks for, reads or changes a file.
class RecordingFileSystem final : public ForwardingFileSystem {
 public:
  RecordingFileSystem() : ForwardingFileSystem(LocalFileSystem()) {}
  std::optional<FileInfo> Stat(const std::string& path) override { return Note(path, ForwardingFileSystem::Stat(path)); }
  std::optional<FileInfo> StatEntry(const std::string& path) override {
    return Note(path, ForwardingFileSystem::StatEntry(path));
  }
  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path) override {
    return Note(path, ForwardingFileSystem::OpenForRead(path));
  }
  std::optional<std::vector<std::string>> ListEntries(const std::string& folder) override {
    return Note(folder, ForwardingFileSystem::ListEntries(folder));
  }
  std::optional<std::vector<std::string>> ListFiles(const std::string& folder) override {
    return Note(folder, ForwardingFileSystem::ListFiles(folder));
  }
  bool MakeFolder(const std::string& path) override { return Note(path, ForwardingFileSystem::MakeFolder(path)); }
  bool Remove(const std::string& path) override { return Note(path, ForwardingFileSystem::Remove(path)); }

  std::set<std::string> paths;

 private:
  // Takes the finished result by value and moves it out on return, which lets a unique_ptr pass
  // through. The call has been made by then, so failed ones are noted too.
  template <class T>
  T Note(const std::string& path, T result) {
    paths.insert(path);
    return result;
  }
};

// The configuration, the transfer folders, the sweep of the log folder and
// the gzip copies left behind are all reached through the host's file system.
TEST_F(StationStartTest, StartReachesItsFilesThroughTheFileSystemItIsGiven) {
  // Removed so that the start has to create it, which also ends this first start in the data step,
  // before the log folder is swept.
  fs::remove(dir_ / "send");
  RecordingFileSystem files;
  Station station(StationHost{host_.loop, host_.display, host_.dialogs, host_.system, files}, clock_);
  EXPECT_EQ(station.Start(), StartResult::Done);
  EXPECT_THAT(files.paths, ::testing::IsSupersetOf({"../cfg/NOVAR.ini", "../recv/", "../send/"}));
  EXPECT_TRUE(fs::is_directory(dir_ / "send")) << "made through it";

  const std::set<std::string> before = files.paths;
  // Both transfer folders exist now, so this start gets past the folder checks to the log sweep,
  // which lists the log folder.
  Station again(StationHost{host_.loop, host_.display, host_.dialogs, host_.system, files}, clock_);
  EXPECT_EQ(again.Start(), StartResult::Done);
  again.ConfirmExit();
  EXPECT_THAT(files.paths, ::testing::Contains(again.event_log().LogDir()));
  EXPECT_THAT(files.paths, ::testing::Contains(HasSubstr("gz")));
}

}  // namespace
}  // namespace veltra
