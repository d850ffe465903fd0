// The tray's menu and tooltip, and the notifications the desktop is sent.

#include "hosts/desktop/station_tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <filesystem>
#include <thread>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QStandardPaths>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "hosts/desktop/desktop_host.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace veltra::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Keeps what it is sent.
class KeptNotifications final : public DesktopNotifier {
 public:
  // Holds a reference: the vector must outlive the notifier, and so the tray or host that owns it.
  explicit KeptNotifications(std::vector<std::string>& sent) : sent_(sent) {}
  bool Notify(const QString& summary, const QString& body) override {
    // Summary and body become one string, "summary: body", so a whole notification compares as one
    // element.
    sent_.push_back(summary.toStdString() + ": " + body.toStdString());
    return true;
  }

 private:
  std::vector<std::string>& sent_;
};

// Builds a tray whose callbacks count their calls and whose clock is now_, which moves only when a
// test adds to it, so minutes pass without waiting. tray_ is declared last: the members its
// callbacks and notifier refer to are built before it and destroyed after it.
class StationTrayTest : public ::testing::Test {
 protected:
  StationTrayTest()
      : tray_({[this] { ++shown_; }, [this] { ++exits_; }}, std::make_unique<KeptNotifications>(sent_),
              [this] { return now_; }) {}

  // Finds a menu entry by object name, not by its text; nullptr when there is none.
  QAction* Action(const char* name) { return tray_.menu().findChild<QAction*>(QString::fromLatin1(name)); }

  std::vector<std::string> sent_;
  std::chrono::steady_clock::time_point now_{};
  int shown_ = 0;
  int exits_ = 0;
  StationTray tray_;
};

TEST_F(StationTrayTest, MenuShowsTheWindowOrAsksToExitAndTheTooltipNamesLineAndLastFile) {
  EXPECT_EQ(tray_.icon().contextMenu(), &tray_.menu());
  ASSERT_NE(Action("trayShowWindow"), nullptr);
  ASSERT_NE(Action("trayExit"), nullptr);
  EXPECT_EQ(Action("trayShowWindow")->text(), QStringLiteral("显示窗口(&S)"));
  EXPECT_EQ(Action("trayExit")->text(), QStringLiteral("退出系统(&X)"));
  Action("trayShowWindow")->trigger();
  Action("trayExit")->trigger();
  EXPECT_EQ(shown_, 1);
  EXPECT_EQ(exits_, 1);

  tray_.SetLine(QStringLiteral("目前通信线路:地面"));
  tray_.SetLastFile(QStringLiteral("NAV20261222.txt"));
  // The title comes first, then one line for each text that is set.
  EXPECT_EQ(tray_.icon().toolTip(), QStringLiteral("Veltra系统\n目前通信线路:地面\n最近的文件：NAV20261222.txt"));
}

TEST_F(StationTrayTest, NoticesLinksDownForAMinuteAndFailedFilesAreNotified) {
  // An empty notice equals the tray's initial one, so nothing is sent.
  tray_.SetNotice(QString());
  tray_.SetNotice(QStringLiteral("今日16:00系统维护"));
  tray_.SetNotice(QStringLiteral("今日16:00系统维护"));  // the same notice again: once
  EXPECT_THAT(sent_, ElementsAre("主站特别提示: 今日16:00系统维护"));
  sent_.clear();

  // Down from the first tick; notified once it has been a minute, and again
  // only after the link was up in between.
  for (int second = 0; second <= 130; ++second) {
    // The clock moves after the call, so call N is made at N seconds: the one at 60 notifies, and
    // those from 61 to 130 must stay silent.
    tray_.SetLinkUp(false);
    now_ += 1s;
  }
  EXPECT_THAT(sent_, ElementsAre("Veltra系统: 与主站的连接已中断超过1分钟"));
  // Being up for a single tick forgets the old outage. The new one starts counting at once, so 59
  // s later there is still one notification and at 60 s the second.
  tray_.SetLinkUp(true);
  tray_.SetLinkUp(false);
  now_ += 59s;
  tray_.SetLinkUp(false);
  EXPECT_EQ(sent_.size(), 1u);
  now_ += 1s;
  tray_.SetLinkUp(false);
  EXPECT_EQ(sent_.size(), 2u);
  sent_.clear();

  const QString failed = QStringLiteral("10:00:01  文件NAV.txt第1次接收失败，1秒后（10:00:02）重新申请");
  // A line of success sends nothing and does not start the pause, or the failure right after it
  // would be held back.
  tray_.NoteInfoLine(QStringLiteral("10:00:00  接收完毕!"));
  tray_.NoteInfoLine(failed);
  now_ += 2s;
  tray_.NoteInfoLine(QStringLiteral("10:00:03  文件NAV.txt第2次接收失败，2秒后（10:00:05）重新申请"));
  // Only the first failure is there, its line passed on unchanged; the second came 2 s later,
  // inside the pause.
  EXPECT_THAT(sent_, ElementsAre("文件传输失败: " + failed.toStdString()));
  // Now 62 s after the notification that was sent. The upload failure that follows shares the one
  // pause with the download failures, so it had to wait for this too.
  now_ += kFailureNoticePause;
  tray_.NoteInfoLine(QStringLiteral("10:01:03  发送文件失败!"));
  EXPECT_EQ(sent_.size(), 2u);
}

// The loop's client for the host's tray: counts the close requests.
class CloseCounter final : public LoopClient {
 public:
  void OnStart() override {}
  void OnTimer(LoopTimer) override {}
  // Counts only, and does not quit, so the loop goes on and a test can make several requests in
  // one run.
  void OnCloseRequest() override { ++close_requests; }
  void OnTerminateRequest() override {}
  void OnDeviceChange() override {}
  int close_requests = 0;
};

// The host feeds the tray from the display, and its menu reaches the window
// and the exit question. Without a tray (the offscreen platform has none),
// the close box asks as ever, even with closing to the tray chosen.
TEST(DesktopHostTrayTest, TheDisplayFeedsTheTrayAndItsMenuReachesTheStation) {
  // Declared before the host, whose notifier writes into it.
  std::vector<std::string> sent;
  DesktopHost host(HostOptions{}, std::make_unique<KeptNotifications>(sent));
  host.SetText(DisplayText::Notice, "主站通知：请及时确认");
  host.AddFile(DisplayList::Received, "NAV20261222.txt");
  // Exactly one element: the notice is notified, the received file is not and shows in the tooltip
  // instead.
  EXPECT_THAT(sent, ElementsAre("主站特别提示: 主站通知：请及时确认"));
  EXPECT_THAT(host.tray().icon().toolTip().toStdString(), ::testing::HasSubstr("NAV20261222.txt"));
  host.ShowStatusLight(StatusLight::UpFirst);
  EXPECT_FALSE(host.tray().icon().icon().isNull());

  CloseCounter client;
  host.SetCloseToTray([] { return true; });
  // Queued before Run, so that the checks run inside the host's loop; Quit(0) at the end lets Run
  // return, with the 0 expected below.
  QTimer::singleShot(0, [&] {
    host.window().hide();
    host.tray().menu().findChild<QAction*>(QStringLiteral("trayShowWindow"))->trigger();
    EXPECT_TRUE(host.window().isVisible());
    host.tray().menu().findChild<QAction*>(QStringLiteral("trayExit"))->trigger();
    EXPECT_FALSE(host.tray().available());
    host.window().close();
    // Still visible: with no tray to bring it back from, the window must not hide, and the close
    // box becomes a request to the client.
    EXPECT_TRUE(host.window().isVisible());
    host.Quit(0);
  });
  EXPECT_EQ(host.Run(client), 0);
  // One request from the tray's exit entry and one from the close box.
  EXPECT_EQ(client.close_requests, 2);
}

// The notification service's side of the bus: keeps each Notify call.
class FakeNotificationService final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  std::vector<QStringList> calls;

 public slots:
  // Qt matches an incoming call to a slot by its argument types, so these must stay in step with
  // what DesktopNotifier::Notify streams into the message.
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
              const QStringList& /*actions*/, const QVariantMap& /*hints*/, int timeout) {
    // Numbers are kept as text so that a call compares as one QStringList; actions and hints are
    // left out.
    calls.push_back({app, QString::number(replaces), icon, summary, body, QString::number(timeout)});
    return 1;
  }
};

// Against a bus daemon of the test's own, with the service on it.
TEST(DesktopNotifierTest, ANotificationReachesTheNotificationService) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  if (program.isEmpty()) GTEST_SKIP() << "no dbus-daemon";
  test::TempDir dir;
  const std::string socket = (dir.path() / "bus").string();
  // With --nofork the daemon stays the child process itself, so it is the one ChildProcess holds.
  test::ChildProcess daemon({program.toStdString(), "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
  // The socket appears once the daemon listens; up to 500 waits of 10 ms give it about 5 seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(socket)) << daemon.Stderr();
  const QString address = QStringLiteral("unix:path=") + QString::fromStdString(socket);

  // Service and notifier get a named connection each to the private bus, so the call really
  // travels through the daemon.
  QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("notifications"));
  ASSERT_TRUE(service.isConnected());
  FakeNotificationService fake;
  ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                     QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
  // Opened here because DesktopNotifier only looks the name up; without this line Notify would
  // find no connection and return false.
  ASSERT_TRUE(QDBusConnection::connectToBus(address, QStringLiteral("station")).isConnected());

  DesktopNotifier notifier(QStringLiteral("station"));
  // True only says the call was sent. The slot runs on this thread, once the loop below processes
  // events.
  EXPECT_TRUE(notifier.Notify(QStringLiteral("主站特别提示"), QStringLiteral("今日16:00系统维护")));
  // processEvents returns at once when nothing is pending: the wait sleeps.
  for (int i = 0; i < 500 && fake.calls.empty(); ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(fake.calls.size(), 1u);
  // In order: app name, replaced id 0 for a new notification, icon, summary, body, and -1, which
  // leaves the timeout to the service.
  EXPECT_EQ(fake.calls[0], (QStringList{"veltra-station", "0", "veltra-station", "主站特别提示", "今日16:00系统维护", "-1"}));

  service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  EXPECT_FALSE(notifier.Notify(QStringLiteral("x"), QStringLiteral("y")));  // no service: nothing sent
  // Named connections belong to the whole process and stay open until they are disconnected by
  // name.
  QDBusConnection::disconnectFromBus(QStringLiteral("station"));
  QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
}

// A notification service that the bus starts on its first call, as many
// desktops' notification daemons are: the call is sent and starts it.
TEST(DesktopNotifierTest, ANotificationServiceTheBusStartsOnDemandIsCalled) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  if (program.isEmpty()) GTEST_SKIP() << "no dbus-daemon";
  test::TempDir dir;
  const std::filesystem::path services = dir.path() / "services";
  const std::filesystem::path started = dir.path() / "started";
  const std::string socket = (dir.path() / "bus").string();
  std::filesystem::create_directories(services);
  // The bus reads this file to learn which command starts the service. The command here only
  // creates the marker file, which proves that the bus ran it.
  test::WriteFile(services / "org.freedesktop.Notifications.service",
                  "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/usr/bin/touch " + started.string() + "\n");
  // A configuration of the test's own, so that the services directory written above is the one the
  // bus searches.
  test::WriteFile(dir.path() / "bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:path=" + socket + "</listen>"
                  "<servicedir>" + services.string() + "</servicedir>"
                  "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                  "<allow own=\"*\"/></policy>"
                  "</busconfig>\n");
  test::ChildProcess daemon(
      {program.toStdString(), "--config-file=" + (dir.path() / "bus.conf").string(), "--nofork", "--nopidfile"});
  for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(socket)) << daemon.Stderr();
  const QString address = QStringLiteral("unix:path=") + QString::fromStdString(socket);
  // Nothing registers the service name here, so Notify gets past its check only through the list
  // of activatable names.
  ASSERT_TRUE(QDBusConnection::connectToBus(address, QStringLiteral("on-demand")).isConnected());

  DesktopNotifier notifier(QStringLiteral("on-demand"));
  // True although the started command never takes the name or answers: Notify does not wait for a
  // reply.
  EXPECT_TRUE(notifier.Notify(QStringLiteral("文件传输失败"), QStringLiteral("发送文件失败!")));
  // The bus starts the command in a process of its own, so the marker is polled for, again for
  // about 5 seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(started); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(std::filesystem::exists(started)) << "the bus did not start the notification service";
  QDBusConnection::disconnectFromBus(QStringLiteral("on-demand"));
}

}  // namespace
}  // namespace veltra::desktop

#include "station_tray_test.moc"
