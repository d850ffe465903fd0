// The real veltra-stationd against the real veltra-master over loopback TLS.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <regex>

#include "tests/support/child_process.h"
#include "tests/support/station_install.h"
#include "tests/support/test_pki.h"
#include "tools/master/testing/master_process.h"

namespace veltra {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr const char* kStation = "4711";
constexpr const char* kPassword = "Pw-7f3a-secret";
constexpr const char* kReady = "收到主站应答，可以发送数据...";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class StationMasterTest : public ::testing::Test {
 protected:
  void StartMaster(test::MasterSetup setup = {}) {
    if (setup.stations.empty()) setup.stations.push_back({kStation, kPassword});
    master_ = std::make_unique<test::MasterProcess>(dir_.path(), setup);
    ASSERT_TRUE(master_->started()) << master_->failure();
  }

  // A station installation whose ca.cer trusts the master's CA.
  void StartStation(const std::string& password = kPassword, const std::string& ca_file = "") {
    const std::string ini = std::string("IPNu=") + kStation + "\r\nIPaddr=" + master_->address() +
                            "\r\nProtocol=1\r\nRecvFilePath=../recv/\r\nSendFilePath=../send/\r\n";
    install_ = std::make_unique<test::StationInstall>(VELTRA_STATIOND, ini);
    std::filesystem::copy_file(ca_file.empty() ? master_->server_ca_file() : std::filesystem::path(ca_file),
                               install_->bin() / "ca.cer");
    const auto password_file = install_->WritePasswordFile(password);
    test::ChildOptions options;
    options.working_dir = install_->bin().string();
    station_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{install_->executable(), "--password-file", password_file.string(), "--no-set-clock"},
        options);
  }

  bool StationSays(const std::string& text, std::chrono::milliseconds limit = 10s) {
    return station_->WaitForOutput(text, limit);
  }
  bool StationSaysTimes(const std::string& text, size_t times, std::chrono::milliseconds limit) {
    return SaysTimes(*station_, text, times, limit);
  }
  static bool SaysTimes(test::ChildProcess& process, const std::string& text, size_t times,
                        std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Count(process.Stdout(), text) < times) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  std::string MasterOutput() { return master_->process().Stdout(); }
  // The machine looks at the link every 100 ms; a connection it never saw up
  // ends as a timed-out attempt instead.
  static void SeenOnlineByTheReconnectionMachine() { std::this_thread::sleep_for(300ms); }

  void StopStation() {
    station_->Signal(SIGTERM);
    EXPECT_EQ(station_->Wait(10s), 0);
    EXPECT_THAT(install_->LogText() + station_->Stdout() + station_->Stderr() + MasterOutput(),
                Not(HasSubstr(kPassword)));
  }

  test::TempDir dir_;
  std::unique_ptr<test::MasterProcess> master_;
  std::unique_ptr<test::StationInstall> install_;
  std::unique_ptr<test::ChildProcess> station_;
};

TEST_F(StationMasterTest, SignsOnWithLinkThenIdleAndWaitsForTheMaster) {
  StartMaster();
  StartStation();
  ASSERT_TRUE(StationSays(kReady)) << station_->Stdout();
  const std::string out = station_->Stdout();
  EXPECT_THAT(out, HasSubstr("正在以小站号 4711 连接地面服务器 " + master_->address() + "，等待服务器响应"));
  EXPECT_THAT(out, HasSubstr("服务器证书：'"));
  EXPECT_THAT(out, HasSubstr("小站端与服务器连接成功,等待主站应答......"));
  EXPECT_THAT(out, HasSubstr("*-----------------------------*"));

  ASSERT_TRUE(master_->process().WaitForOutput("received PKT_IDLE", 10s)) << MasterOutput();
  const std::string master = MasterOutput();
  const size_t link = master.find("received PKT_LINK (type 11) flags 0x84 DataLen 53 ZipLen 53 OrgLen 53");
  const size_t idle = master.find("received PKT_IDLE (type 1) flags 0x80 DataLen 0");
  ASSERT_NE(link, std::string::npos) << master;
  ASSERT_NE(idle, std::string::npos) << master;
  EXPECT_LT(link, idle) << "the announcement comes first";
  EXPECT_THAT(master, HasSubstr("signed on: client version 20070816"));
  StopStation();
  EXPECT_THAT(install_->LogText(), HasSubstr("谢谢使用Mordane公司Veltra系统..再见!"));
}

TEST_F(StationMasterTest, NoticesReachTheLog) {
  StartMaster();
  StartStation();
  ASSERT_TRUE(StationSays(kReady));
  EXPECT_THAT(master_->Control("notice 4711 今日18点系统维护"), HasSubstr("ok"));
  EXPECT_TRUE(StationSays("主站特别提示：今日18点系统维护")) << station_->Stdout();
  EXPECT_THAT(master_->Control("notice-box 4711 请核对净值文件"), HasSubstr("ok"));
  EXPECT_TRUE(StationSays("[Veltra] 请核对净值文件")) << station_->Stderr();
  EXPECT_THAT(station_->Stdout(), Not(HasSubstr("主站特别提示：请核对净值文件")));
  StopStation();
}

TEST_F(StationMasterTest, QuitIsLoggedAndTheStationComesBack) {
  StartMaster();
  StartStation();
  ASSERT_TRUE(StationSays(kReady));
  SeenOnlineByTheReconnectionMachine();
  EXPECT_THAT(master_->Control("quit 4711"), HasSubstr("ok"));
  ASSERT_TRUE(StationSays("收到Quit包，连接中断"));
  EXPECT_TRUE(StationSays("连接断开"));
  EXPECT_TRUE(StationSays("通信状态出错，系统将自动与服务器重新建立连接，请稍候...")) << station_->Stdout();
  // The next attempt keeps 15 s from the last one.
  EXPECT_TRUE(StationSaysTimes(kReady, 2, 25s)) << station_->Stdout();
  StopStation();
}

TEST_F(StationMasterTest, MasterRestartedWhileTheStationRunsIsFoundAgain) {
  StartMaster();
  StartStation();
  ASSERT_TRUE(StationSays(kReady));
  SeenOnlineByTheReconnectionMachine();
  EXPECT_EQ(master_->Stop(), 0);
  EXPECT_TRUE(StationSays("连接断开："));
  ASSERT_TRUE(master_->Restart()) << master_->failure();
  EXPECT_TRUE(StationSaysTimes(kReady, 2, 40s)) << station_->Stdout() << MasterOutput();
  StopStation();
}

TEST_F(StationMasterTest, MasterCertifiedByAnotherCaIsRefusedWithTheChain) {
  StartMaster();
  test::TempDir other_dir;
  test::TestPki other;
  const auto other_ca = other_dir / "other-ca.pem";
  test::WritePem(other_ca, {other.root.cert.get()});
  StartStation(kPassword, other_ca.string());
  ASSERT_TRUE(StationSays("服务器证书验证失败，X509_STORE_CTX_get_error=20")) << station_->Stdout();
  const std::string out = station_->Stdout();
  EXPECT_THAT(out, HasSubstr("以下为服务器提供的证书信息："));
  EXPECT_THAT(out, HasSubstr("主题名："));
  EXPECT_THAT(out, Not(HasSubstr(kReady)));
  EXPECT_THAT(out, Not(HasSubstr("与服务器握手失败")));
  StopStation();
}

TEST_F(StationMasterTest, WrongPasswordIsReportedAndRetriedOnSchedule) {
  StartMaster();
  StartStation("not-the-password");
  ASSERT_TRUE(StationSays("主站特别提示：")) << station_->Stdout();
  EXPECT_TRUE(StationSays("收到Quit包，连接中断"));
  EXPECT_THAT(station_->Stdout(), Not(HasSubstr(kReady)));
  EXPECT_TRUE(StationSaysTimes("正在以小站号 4711 连接", 2, 25s)) << station_->Stdout();
  EXPECT_TRUE(SaysTimes(master_->process(), "sign-on refused", 2, 10s)) << MasterOutput();
  StopStation();
}

}  // namespace
}  // namespace veltra
