// SIGTERM while a dialog of the start-up is open: the certificate choice, the
// PIN dialog, the password dialog. Each ends the station as SIGTERM always
// does (the farewell logged, exit status 0), never as the operator's cancel.

#include <gtest/gtest.h>

#include <signal.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "credentials/certificate_choice.h"
#include "hosts/common/host_start.h"
#include "hosts/desktop/desktop_host.h"
#include "hosts/desktop/dialogs/credential_dialogs.h"
#include "station/station_app.h"
#include "tests/support/softhsm_token.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_pki.h"
#include "text/gbk_text.h"
#include "tls/tls_context.h"

namespace veltra::desktop {
namespace {

namespace fs = std::filesystem;

// An installation whose master never answers (nothing listens there). The
// death test's process runs the test again from its start: it finds the
// parent's installation through the environment.
constexpr const char* kInstallationVariable = "VELTRA_CLOSE_SIGNAL_ROOT";

// Both processes of a death test use this fixture on the same folder. The parent creates it and
// later reads the log there; the child runs the station in it. own_ is filled only in the parent,
// which marks the process that set the environment variable.
class CloseSignalTest : public ::testing::Test {
 protected:
  CloseSignalTest() {
    if (const char* parents = std::getenv(kInstallationVariable)) {
      root_ = parents;
      return;
    }
    own_.emplace();
    root_ = own_->path();
    // Set before the death test starts its process, which inherits the variable and takes the
    // branch above instead of making a second folder.
    setenv(kInstallationVariable, root_.c_str(), 1);
    for (const char* sub : {"bin", "cfg", "log", "recv", "send"}) fs::create_directories(root_ / sub);
    test::WriteFile(root_ / "cfg" / "NOVAR.ini",
                    "[CONFIG]\r\nIPNu=4711\r\nIPaddr=127.255.255.254\r\nRecvFilePath=../recv/\r\nSendFilePath=../send/\r\n");
  }
  ~CloseSignalTest() override {
    // Without this the next test in the same process would take itself for the child and reuse
    // this test's folder.
    if (own_) unsetenv(kInstallationVariable);
  }

  // In the death test's process: the station with the desktop's own
  // credential dialogs; at each modal dialog, steps[n] runs (a step returns
  // false to stay on the same dialog once more).
  [[noreturn]] void RunStation(const KeyStoreSettings& stores, std::vector<std::function<void(QWidget&)>> steps,
                               HostOptions options = {}) {
    // Has to come before the host is built: an unblocked SIGTERM would kill the process by its
    // default action instead of arriving at the host's descriptor, and threads inherit the mask
    // only if they start later.
    BlockCloseSignals();
    // The paths in the configuration are relative, so "../recv/" leads to the recv folder under
    // root_ only from bin.
    fs::current_path(root_ / "bin");
    options.no_set_clock = true;
    DesktopHost host(options);
    QtCredentialDialogs dialogs(host.boxes(), &host.window());
    test::TestClock clock;
    StationApp app(host.AsStationHost(), clock, dialogs, stores);
    size_t next = 0;
    QTimer poll;
    // The timer also fires inside the event loop of a modal dialog, which is how a step can act
    // while the station is waiting for exec() to return.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || modal->property("seen").toBool() || next >= steps.size()) return;
      // Marked before the step runs, so that later ticks leave this dialog alone and the next step
      // waits for the next dialog.
      modal->setProperty("seen", true);
      steps[next++](*modal);
    });
    poll.start(10);
    // Reached only when Run returns. A signal in a dialog ends the process earlier, inside
    // DesktopHost::RunModal; a status other than 0 here becomes 3 and fails the expectation.
    std::_Exit(app.Run() == 0 ? 0 : 3);
  }

  // Joins the files in whatever order the directory gives them, which is enough for searching
  // single lines.
  std::string Log() const {
    std::string log;
    for (const auto& entry : fs::directory_iterator(root_ / "log")) {
      log += GbkToUtf8Lossy(test::ReadFile(entry.path()));
    }
    return log;
  }

  // The exit status alone would not show how the station ended, so the log must contain the
  // farewell and none of the lines that a cancelled certificate choice, PIN or login writes. Call
  // it after EXPECT_EXIT, when the child has finished writing.
  void ExpectOrderlyEnd() const {
    const std::string log = Log();
    EXPECT_NE(log.find("谢谢使用Mordane公司Veltra系统..再见!"), std::string::npos) << log;
    for (const char* cancel : {kCertificateChoiceCancelledLine, "用户取消EKey密码输入", "登录失败，退出！"}) {
      EXPECT_EQ(log.find(cancel), std::string::npos) << cancel;
    }
  }

  // Clears the defaults too, so the certificates installed on the machine do not affect the
  // dialogs.
  static KeyStoreSettings NoStores() {
    KeyStoreSettings stores;
    stores.pkcs11_module.clear();
    stores.personal_store.clear();
    return stores;
  }

  // The signal is blocked, so raise() only leaves it pending. The step returns first, and the
  // dialog's event loop then finds the signal descriptor readable.
  static void Terminate(QWidget& /*dialog*/) { raise(SIGTERM); }

  std::optional<test::TempDir> own_;
  fs::path root_;
};

// The certificate choice is the first dialog of the start, so a single step is enough.
TEST_F(CloseSignalTest, SigtermInTheCertificateChoiceIsTheOrderlyEnd) {
  EXPECT_EXIT(RunStation(NoStores(),
                         {[](QWidget& choice) {
                           ASSERT_EQ(choice.windowTitle(), QStringLiteral("证书选择"));
                           Terminate(choice);
                         }}),
              ::testing::ExitedWithCode(0), "");
  ExpectOrderlyEnd();
}

TEST_F(CloseSignalTest, SigtermInThePinDialogIsTheOrderlyEnd) {
  if (!test::SoftHsmToken::Available()) GTEST_SKIP() << "SoftHSM2 or pkcs11-tool is not installed";
  // The whole block runs in the child process, so the token and the certificate exist only there.
  EXPECT_EXIT(
      {
        ASSERT_TRUE(InitOpenSsl(true));
        test::SoftHsmToken token("Veltra EKey");
        test::TestPki pki("Close Signal Test");
        test::CertOptions cert;
        cert.subject = test::Subject("Station 4711");
        cert.key = test::KeyKind::Rsa2048;
        cert.key_usage = "critical,digitalSignature";
        test::TestCert leaf = pki.Leaf(cert);
        if (!token.ok() || !token.ImportCertificate(leaf.cert.get(), "01") ||
            !token.ImportPrivateKey(leaf.key.get(), "01")) {
          // A status of its own tells a failed token set-up from a station that ended wrongly (3).
          std::_Exit(4);
        }
        KeyStoreSettings stores = NoStores();
        stores.pkcs11_module = test::SoftHsmToken::ModulePath();
        RunStation(stores, {[](QWidget& choice) {
                              auto* list = choice.findChild<QListWidget*>(QStringLiteral("certificates"));
                              // Selects the certificate by the common name it was issued with
                              // above; choosing it is what leads to the PIN dialog.
                              list->setCurrentItem(list->findItems(QStringLiteral("Station 4711"), Qt::MatchExactly).front());
                              choice.findChild<QPushButton*>(QStringLiteral("ok"))->click();
                            },
                            [](QWidget& pin) {
                              ASSERT_EQ(pin.windowTitle(), QStringLiteral("请输入EKey密码"));
                              // The dialog already holds text when the signal arrives, and the end
                              // must still be the orderly one.
                              pin.findChild<QLineEdit*>(QStringLiteral("pin"))->setText(QStringLiteral("typed"));
                              Terminate(pin);
                            }});
      },
      ::testing::ExitedWithCode(0), "");
  ExpectOrderlyEnd();
}

// Unlike the password's cancel (status 255, nothing logged).
TEST_F(CloseSignalTest, SigtermInThePasswordDialogIsTheOrderlyEnd) {
  // The first step accepts the certificate choice as it stands, which brings up the password
  // dialog for the second.
  EXPECT_EXIT(RunStation(NoStores(),
                         {[](QWidget& choice) { choice.findChild<QPushButton*>(QStringLiteral("ok"))->click(); },
                          [](QWidget& password) {
                            ASSERT_EQ(password.windowTitle(), QStringLiteral("验证密码"));
                            Terminate(password);
                          }}),
              ::testing::ExitedWithCode(0), "");
  ExpectOrderlyEnd();
}

}  // namespace
}  // namespace veltra::desktop
