// The host's dialogs and loop: the password dialog, its limit and its cancel,
// posted work and timers on the loop thread.

#include "hosts/desktop/desktop_host.h"
#include "hosts/desktop/desktop_usage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QTranslator>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <optional>
#include <thread>

#include "hosts/desktop/password_dialog.h"
#include "hosts/desktop/qt_translation.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clock.h"
#include "text/gbk_text.h"

namespace veltra::desktop {
namespace {

namespace fs = std::filesystem;

// Runs act on the next modal dialog, once it is open.
void OnNextModal(std::function<void(QWidget&)> act) {
  // Has to be called before the code that opens the dialog, since that code blocks. The shot then
  // fires in the dialog's own event loop. With no modal widget up yet it arms itself again every 5
  // ms, without limit, and the lambda is mutable so that act can be moved on to the next try.
  QTimer::singleShot(5, [act = std::move(act)]() mutable {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) {
      OnNextModal(std::move(act));
      return;
    }
    act(*modal);
  });
}

// Sends the press straight to the widget, past the event queue, so its effect is complete on
// return. sendEvent takes no ownership, which lets the event live on the stack.
void Key(QWidget& target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(&target, &press);
}

void Type(QWidget& dialog, const QString& text) {
  // A failed ASSERT leaves only this helper; the calling test goes on.
  auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("passwordEdit"));
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  // One insert per character, as typing does, so the limit meets each character by itself and not
  // the whole string at once.
  for (const QChar c : text) edit->insert(QString(c));
}

TEST(PasswordDialogTest, InputIsMaskedAndLimitedTo17GbkBytes) {
  struct Case {
    QString typed;
    QString kept;
  };
  const QString ascii17 = QStringLiteral("abcdefghijklmnopq");
  // The last row fills the limit exactly: one byte for the letter and eight times two make 17, and
  // a ninth Chinese character would make 19. The row before it stops at 16, because half a
  // character is never kept.
  const Case cases[] = {
      {QStringLiteral("secret"), QStringLiteral("secret")},
      {ascii17 + QStringLiteral("rs"), ascii17},
      // Two bytes each: the ninth would make 18.
      {QStringLiteral("密码密码密码密码密"), QStringLiteral("密码密码密码密码")},
      {QStringLiteral("a密码密码密码密码密"), QStringLiteral("a密码密码密码密码")},
  };
  for (const Case& c : cases) {
    PasswordDialog dialog;
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("passwordEdit"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    Type(dialog, c.typed);
    // The taken password is a temporary that lives until the end of this statement, so its view is
    // copied into a string at once.
    const std::string kept(dialog.TakePassword().view());
    EXPECT_EQ(QString::fromStdString(kept), c.kept) << c.typed.toStdString();
    // The limit counts GBK bytes, not UTF-8: eight Chinese characters are 16 bytes here but 24 in
    // kept.
    EXPECT_LE(Utf8ToGbk(kept)->size(), 17u);
    EXPECT_TRUE(edit->text().isEmpty()) << "the field keeps no copy once taken";
  }
}

TEST(DesktopHostTest, PasswordDialogConfirmsWithEnterOrButtonAndCancelsWithEscapeOrButton) {
  struct Case {
    const char* name;
    QString typed;
    std::function<void(QWidget&)> end;
    PasswordEnd expected;
  };
  const auto click = [](const char* button) {
    return [button](QWidget& dialog) { dialog.findChild<QPushButton*>(QString::fromLatin1(button))->click(); };
  };
  // The key goes to the edit field, where the operator's focus would be, and has to take effect on
  // the dialog from there.
  const auto key = [](int k) {
    return [k](QWidget& dialog) { Key(*dialog.findChild<QLineEdit*>(QStringLiteral("passwordEdit")), k); };
  };
  // An empty password confirmed with the button is still Ok, with empty text. The cancel rows type
  // something first, so that Cancel is seen to win over text already entered.
  const Case cases[] = {
      {"enter", QStringLiteral("s3cret"), key(Qt::Key_Return), PasswordEnd::Ok},
      {"ok button", QStringLiteral("密码"), click("okButton"), PasswordEnd::Ok},
      {"empty", QString(), click("okButton"), PasswordEnd::Ok},
      {"escape", QStringLiteral("typed"), key(Qt::Key_Escape), PasswordEnd::Cancel},
      {"cancel button", QStringLiteral("typed"), click("cancelButton"), PasswordEnd::Cancel},
      {"close box", QStringLiteral("typed"), [](QWidget& dialog) { dialog.close(); }, PasswordEnd::Cancel},
  };
  // One host serves all the cases, so the dialogs also have to work one after another on the same
  // host.
  DesktopHost host(HostOptions{});
  for (const Case& c : cases) {
    // Armed first, because AskSystemPassword blocks until the dialog ends. Capturing c by
    // reference holds, since the callback runs inside that call, within the same pass of the loop.
    OnNextModal([&](QWidget& dialog) {
      EXPECT_EQ(dialog.windowTitle(), QStringLiteral("验证密码"));
      Type(dialog, c.typed);
      c.end(dialog);
    });
    const PasswordAnswer answer = host.AskSystemPassword();
    EXPECT_EQ(answer.end, c.expected) << c.name;
    if (c.expected == PasswordEnd::Ok) {
      EXPECT_EQ(answer.text.view(), c.typed.toStdString()) << c.name;
    }
  }
}

// A password file replaces the dialog; one that group or others can read is
// refused, as a PIN file is, with a box saying so.
TEST(DesktopHostTest, PasswordFileReplacesTheDialogUnlessOthersCanReadIt) {
  struct Case {
    const char* name;
    std::optional<fs::perms> mode;  // none: no file
    bool accepted;
  };
  // Reading by the group alone (640) is enough for a refusal, and a missing file takes the same
  // path: the box, then Cancel.
  const Case cases[] = {
      {"600", fs::perms::owner_read | fs::perms::owner_write, true},
      {"400", fs::perms::owner_read, true},
      {"640", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, false},
      {"644", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, false},
      {"missing", std::nullopt, false},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path file = dir.path() / "pw";
    if (c.mode) {
      // Only the first line counts, without its CR LF, so the answer expected below is
      // "from-file". The file is written before its mode is set, as mode 400 would leave the owner
      // no right to write.
      test::WriteFile(file, "from-file\r\nsecond line\n");
      fs::permissions(file, *c.mode);
    }
    HostOptions options;
    options.password_file = file.string();
    DesktopHost host(options);
    QString box;
    // Armed only where a box is expected. It has to be closed from here, or AskSystemPassword
    // would wait for an operator.
    if (!c.accepted) {
      OnNextModal([&box](QWidget& modal) {
        auto* message = qobject_cast<QMessageBox*>(&modal);
        ASSERT_NE(message, nullptr);
        // The text is copied before the click, which ends the box; the test compares it once
        // AskSystemPassword has returned.
        box = message->text();
        message->buttons().front()->click();
      });
    }
    const PasswordAnswer answer = host.AskSystemPassword();
    EXPECT_EQ(answer.end, c.accepted ? PasswordEnd::Ok : PasswordEnd::Cancel) << c.name;
    if (c.accepted) {
      EXPECT_EQ(answer.text.view(), "from-file") << c.name;
    } else {
      EXPECT_EQ(box.toStdString(), "无法使用密码文件'" + file.string() + "'（文件须可读，权限应为600）") << c.name;
    }
  }
}

// The loop's client for the loop tests: counts what reaches it.
class CountingClient final : public LoopClient {
 public:
  CountingClient() = default;
  void OnStart() override { on_start(); }
  // The tick is counted before the callback runs, so on_timer sees a count that includes the
  // current tick.
  void OnTimer(LoopTimer timer) override { ++ticks[timer]; on_timer(timer); }
  void OnCloseRequest() override { ++close_requests; }
  void OnTerminateRequest() override {}
  void OnDeviceChange() override {}

  // The defaults do nothing, so a test sets only the callbacks it needs; calling an empty
  // std::function would throw.
  std::function<void()> on_start = [] {};
  std::function<void(LoopTimer)> on_timer = [](LoopTimer) {};
  std::map<LoopTimer, int> ticks;
  int close_requests = 0;
};

TEST(DesktopHostTest, WorkPostedFromAnyThreadRunsInOrderOnTheWindowThread) {
  DesktopHost host(HostOptions{});
  CountingClient client;
  std::vector<int> order;
  std::vector<bool> on_gui;
  std::thread poster;
  // The poster starts from OnStart, so its work is posted while Run is under way.
  client.on_start = [&] {
    poster = std::thread([&] {
      for (int i = 0; i < 50; ++i) {
        // i is captured by value, because the work may run after the poster's loop has moved on.
        // The vectors need no lock: only the posted work writes them, on the loop's thread, and
        // the test reads them after Run has returned.
        ASSERT_TRUE(host.Post([&, i] {
          order.push_back(i);
          on_gui.push_back(QThread::currentThread() == QApplication::instance()->thread());
          // The last piece of work ends the loop, and its 7 has to come back as the result of Run.
          if (i == 49) host.Quit(7);
        }));
      }
    });
  };
  EXPECT_EQ(host.Run(client), 7);
  // Run can return while the poster is still leaving its last Post. Destroying a thread that was
  // not joined would terminate the program.
  poster.join();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(std::count(on_gui.begin(), on_gui.end(), true), 50);
  // Once the loop has gone, work is refused.
  EXPECT_FALSE(host.Post([] {}));
}

TEST(DesktopHostTest, TimersFireUntilStoppedAndCloseAsksTheStation) {
  DesktopHost host(HostOptions{});
  CountingClient client;
  client.on_start = [&] {
    ASSERT_TRUE(host.StartTimer(LoopTimer::Connection, std::chrono::milliseconds(5)));
    // A second is far longer than the three 5 ms ticks the test waits for, so this timer should
    // not fire before the quit.
    ASSERT_TRUE(host.StartTimer(LoopTimer::Clock, std::chrono::milliseconds(1000)));
    // No close-to-tray function is set on this host, so closing the window has to reach the client
    // as one close request, and the loop runs on.
    host.window().close();
  };
  client.on_timer = [&](LoopTimer timer) {
    // Stopped on its third tick, before the quit, so the count checked below stays at exactly 3.
    if (timer == LoopTimer::Connection && client.ticks[timer] == 3) {
      host.StopTimer(LoopTimer::Connection);
      host.Quit(0);
    }
  };
  EXPECT_EQ(host.Run(client), 0);
  EXPECT_EQ(client.ticks[LoopTimer::Connection], 3);
  EXPECT_EQ(client.ticks[LoopTimer::Clock], 0);
  EXPECT_EQ(client.close_requests, 1);
}

// Cancelling the password ends the process at once with 255, with no line
// about it in the log and no exit question.
TEST(DesktopHostDeathTest, CancelledPasswordEndsTheProcessWith255) {
  test::TempDir dir;
  for (const char* sub : {"bin", "cfg", "log", "recv", "send"}) fs::create_directories(dir.path() / sub);
  test::WriteFile(dir.path() / "cfg" / "NOVAR.ini",
                  "[CONFIG]\r\nIPNu=4711\r\nIPaddr=127.255.255.254\r\nRecvFilePath=../recv/\r\nSendFilePath=../send/\r\n");
  // The block runs in a child process, so its change of folder does not touch this one. _Exit(0)
  // is reached only if Run returns, and that status fails the test, which wants 255.
  EXPECT_EXIT(
      {
        fs::current_path(dir.path() / "bin");
        DesktopHost host(HostOptions{});
        test::TestClock clock;
        Station station(host.AsStationHost(), clock);
        OnNextModal([](QWidget& dialog) { dialog.findChild<QPushButton*>(QStringLiteral("cancelButton"))->click(); });
        static_cast<void>(host.Run(station));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(255), "");
  // The child's log files outlive it, so the parent can read them here. They are GBK and are
  // turned into UTF-8 to match the literals below.
  std::string log;
  for (const auto& entry : fs::directory_iterator(dir.path() / "log")) log += GbkToUtf8Lossy(test::ReadFile(entry.path()));
  EXPECT_EQ(log.find("登录失败"), std::string::npos);
  EXPECT_EQ(log.find("再见"), std::string::npos);
}

}  // namespace
// --help lists the window's options, and only those.
TEST(DesktopUsageTest, ListsTheOptionsOfTheWindow) {
  const std::string usage = DesktopUsage();
  for (const OptionRow& row : HostOptionRows()) {
    // Compares two truths, so it fails both for a window option left out and for a foreign one
    // listed. The spaces around the text keep an option from being found as the mere start of a
    // longer one.
    EXPECT_EQ(usage.find("  " + OptionLine(row) + " ") != std::string::npos, TakenBy(row, Host::Window))
        << OptionLine(row);
  }
}

// veltra-station(1) names the window's options, and no other.
TEST(DesktopUsageTest, TheManualPageNamesTheOptionsOfTheWindow) {
  const std::string page = test::ReadFile(fs::path(VELTRA_SOURCE_DIR) / "docs/man/veltra-station.1");
  // Stops here when the page could not be read, since an empty text would pass for each option the
  // window does not take.
  ASSERT_FALSE(page.empty());
  for (const OptionRow& row : HostOptionRows()) {
    std::string roff;  // "--cert-store" as roff writes it: "\-\-cert\-store"
    for (const char c : row.name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_EQ(page.find(roff) != std::string::npos, TakenBy(row, Host::Window)) << row.name;
  }
}

// Qt's own texts in Chinese where the locale has no translation of its own
// (the tests run in the C locale), as the fields' context menu shows them.
TEST(QtTranslationTest, QtsOwnTextsAreChinese) {
  if (QLocale::system().language() != QLocale::C && QLocale::system().language() != QLocale::English) {
    GTEST_SKIP() << "the system's locale has a language of its own";
  }
  ASSERT_TRUE(InstallQtTranslation(*QCoreApplication::instance()));
  EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("复制(&C)"));
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Directory:"), QStringLiteral("目录："));
  // Translators are global to the application, so they are taken out again for the tests that
  // follow. findChildren returns a list of its own, which makes deleting during the loop sound.
  for (QTranslator* installed : QCoreApplication::instance()->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
}

// A notice the desktop cannot open says why, without stopping the station.
TEST(DesktopHostTest, ANoticeThatCannotBeOpenedSaysWhy) {
  test::TempDir empty;
  const QByteArray path = qgetenv("PATH");
  // With an empty folder as the whole PATH, xdg-open cannot be found, whatever the machine has
  // installed.
  qputenv("PATH", QByteArray::fromStdString(empty.path().string()));
  DesktopHost host(HostOptions{});
  EXPECT_FALSE(host.OpenFile("/srv/recv/NOTICE.TXT"));
  // Restored before the first ASSERT, so that a failure does not leave later tests without a PATH.
  qputenv("PATH", path);
  auto* box = host.window().findChild<QMessageBox*>(QStringLiteral("openFailureBox"));
  ASSERT_NE(box, nullptr);
  // OpenFile has already returned while the box still stands, so it must not be modal.
  EXPECT_FALSE(box->isModal());
  EXPECT_EQ(box->text(), QStringLiteral("通知文件/srv/recv/NOTICE.TXT无法打开：找不到打开文件的程序xdg-open（请安装xdg-utils）"));
}

// The station opens notices on its file-work thread; the box that says why
// one cannot be opened is still made on the window's thread, in the window.
TEST(DesktopHostTest, ANoticeThatCannotBeOpenedOffTheWindowsThreadSaysWhyInTheWindow) {
  test::TempDir empty;
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QByteArray::fromStdString(empty.path().string()));
  DesktopHost host(HostOptions{});
  // Starts as true, so the false checked below can only come from OpenFile.
  bool opened = true;
  std::thread file_work([&] { opened = host.OpenFile("/srv/recv/NOTICE.TXT"); });
  // The window's thread handles no events while it waits here, so OpenFile must return without
  // waiting for the box. The join also makes the write to opened visible to this thread.
  file_work.join();
  qputenv("PATH", path);
  EXPECT_FALSE(opened);
  // Runs the call queued from the other thread; the box is made only now, on this thread.
  QCoreApplication::processEvents();
  auto* box = host.window().findChild<QMessageBox*>(QStringLiteral("openFailureBox"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->thread(), QCoreApplication::instance()->thread());
  EXPECT_TRUE(box->isVisible());
}

// Answered without Qt: no display, no platform plugin, nothing but the text.
TEST(DesktopUsageTest, HelpAndVersionNeedNoDisplay) {
  struct Case {
    const char* option;
    std::string out;
  };
  // Each text is compared as the start of the output, so the version row holds whatever number
  // follows the name.
  const Case cases[] = {{"--help", DesktopUsage()}, {"-h", DesktopUsage()}, {"--version", "veltra-station "}};
  for (const Case& c : cases) {
    // env -u removes the variables that would lead Qt to a display or a platform plugin, even when
    // the test itself runs with them set.
    test::ChildProcess run({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                            VELTRA_STATIOND, c.option});
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.Wait(std::chrono::seconds(10)), std::optional<int>(0)) << c.option << run.Stderr();
    EXPECT_EQ(run.Stdout().substr(0, c.out.size()), c.out) << c.option;
    EXPECT_EQ(run.Stderr(), "") << c.option;
  }
  const std::string usage = DesktopUsage();
  // rfind from position 0 can match only at the very start, so this asks whether the usage begins
  // with the line.
  EXPECT_EQ(usage.rfind("usage: veltra-station [--password-file FILE] [--no-set-clock]", 0), 0u) << usage;
}

}  // namespace veltra::desktop
