// The desktop station against the real veltra-master over loopback TLS: the
// window signs on, shows the received file and the link as up, and ends on a
// confirmed exit; the executable itself ends cleanly on SIGTERM.

#include <gtest/gtest.h>

#include <signal.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "credentials/scripted_credential_dialogs.h"
#include "hosts/desktop/desktop_host.h"
#include "platform/clock.h"
#include "station/station_app.h"
#include "tests/support/station_against_master.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace veltra::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kOffered = "NAV20260101.txt";

class DesktopStationE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = std::make_unique<test::MasterProcess>(dir_.path(), test::E2eMasterSetup());
    ASSERT_TRUE(master_->started()) << master_->failure();
    test::WriteFile(master_->root() / "stations" / test::kE2eStation / "outbox" / kOffered, "net asset values\n");
    install_ = test::InstallFor(*master_);
  }

  test::TempDir dir_;
  std::unique_ptr<test::MasterProcess> master_;
  std::unique_ptr<test::StationInstall> install_;
};

// The station trusts the ca.cer beside its executable, so the window's run
// happens in a copy of this test program placed in the installation's bin,
// where the installation's ca.cer lies. The parent test sets it up and reads
// the verdict.
TEST_F(DesktopStationE2eTest, WindowShowsTheReceivedFileAndTheLinkUp) {
  const fs::path copy = install_->bin() / "veltra-station-window-run";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);
  test::ChildOptions options;
  options.working_dir = install_->bin().string();
  options.extra_env = {"QT_QPA_PLATFORM=offscreen",
                       "VELTRA_WINDOW_RUN_PASSWORD=" + install_->WritePasswordFile(test::kE2ePassword).string()};
  test::ChildProcess run({copy.string(), "--gtest_also_run_disabled_tests",
                          "--gtest_filter=DesktopStationWindowRun.DISABLED_InTheInstallation"},
                         options);
  ASSERT_TRUE(run.started());
  std::optional<int> status;
  for (int i = 0; i < 600 && !status; ++i) {
    master_->process().Stdout();  // keeps the master's pipe drained
    status = run.Wait(100ms);
  }
  EXPECT_EQ(status, std::optional<int>(0)) << run.Stdout() << run.Stderr();
  EXPECT_NE(run.Stdout().find("[  PASSED  ] 1 test"), std::string::npos) << run.Stdout();
  EXPECT_TRUE(fs::exists(install_->root() / "recv" / kOffered));
  EXPECT_NE(install_->LogText().find("再见"), std::string::npos);
}

// Run by the test above only, in the installation's bin.
TEST(DesktopStationWindowRun, DISABLED_InTheInstallation) {
  const char* password = std::getenv("VELTRA_WINDOW_RUN_PASSWORD");
  ASSERT_NE(password, nullptr);
  HostOptions options;
  options.password_file = password;
  options.no_set_clock = true;
  DesktopHost host(options);
  SystemClock clock;
  ScriptedCredentialDialogs credentials(CredentialChoice{}, host);
  KeyStoreSettings stores;
  stores.pkcs11_module.clear();
  stores.personal_store.clear();
  StationApp app(host.AsStationHost(), clock, credentials, stores);

  MainWindow& window = host.window();
  bool seen = false;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* received = window.findChild<QComboBox*>(QStringLiteral("receivedFiles"));
    auto* status = window.findChild<QLineEdit*>(QStringLiteral("linkStatus"));
    const bool done = received->findText(QString::fromLatin1(kOffered)) >= 0 && status->text() == QStringLiteral(" 正常");
    if (!done && std::chrono::steady_clock::now() < deadline) return;
    seen = done;
    watch.stop();
    // The operator leaves: EXIT, then 确定 in the exit question.
    QTimer::singleShot(10, [] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->windowTitle(), QStringLiteral("Veltra系统"));
      box->defaultButton()->click();
    });
    window.findChild<QAbstractButton*>(QStringLiteral("exitButton"))->click();
  });
  watch.start(100);
  EXPECT_EQ(app.Run(), 0);
  EXPECT_TRUE(seen);
}

TEST_F(DesktopStationE2eTest, ExecutableReceivesAndEndsCleanlyOnSigterm) {
  auto station = test::StartStationProcess(*install_, test::kE2ePassword, {"--cert", "soft"});
  ASSERT_TRUE(station->started());
  const bool received = test::WaitForCount(*station, "接收完毕!", 1, 30s);
  master_->process().Stdout();
  EXPECT_TRUE(received) << station->Stdout() << station->Stderr();
  station->Signal(SIGTERM);
  EXPECT_EQ(station->Wait(15s), std::optional<int>(0)) << station->Stderr();
  EXPECT_NE(install_->LogText().find("谢谢使用Mordane公司Veltra系统..再见!"), std::string::npos);
}

}  // namespace
}  // namespace veltra::desktop
