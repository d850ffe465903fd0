// The real veltra-stationd against the real veltra-master over loopback TLS.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <regex>

#include "tests/support/station_against_master.h"
#include "tests/support/test_pki.h"

namespace veltra::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;


class StationMasterTest : public StationAgainstMasterTest {
 protected:
  // cert_names: the subjectAltName of the master's certificate; empty: its
  // own address.
  void StartMaster(const std::string& cert_names = "") {
    MasterSetup setup = E2eMasterSetup();
    setup.cert_names = cert_names;
    StationAgainstMasterTest::StartMaster(setup);
  }

  // A station installation whose ca.cer trusts the master's CA.
  void StartStation(const std::string& password = kE2ePassword, const std::string& ca_file = "",
                    const std::string& extra_ini = "") {
    install_ = InstallFor(*master_, extra_ini, ca_file);
    station_ = StartStationProcess(*install_, password);
  }

  bool StationSays(const std::string& text, std::chrono::milliseconds limit = 10s) {
    return station_->WaitForOutput(text, limit);
  }
  bool StationSaysTimes(const std::string& text, size_t times, std::chrono::milliseconds limit) {
    return WaitForCount(*station_, text, times, limit);
  }
  std::string MasterOutput() { return master_->process().Stdout(); }
  // The machine looks at the link every 100 ms; a connection it never saw up
  // ends as a timed-out attempt instead.
  static void SeenOnlineByTheReconnectionMachine() { std::this_thread::sleep_for(300ms); }

  void StopStation() {
    StationAgainstMasterTest::StopStation();
    EXPECT_THAT(install_->LogText() + station_->Stdout() + station_->Stderr() + MasterOutput(),
                Not(HasSubstr(kE2ePassword)));
  }

};

TEST_F(StationMasterTest, SignsOnWithLinkThenIdleAndWaitsForTheMaster) {
  StartMaster();
  StartStation();
  ASSERT_TRUE(StationSays(kMasterReadyLine)) << station_->Stdout();
  const std::string out = station_->Stdout();
  EXPECT_THAT(out, HasSubstr("正在以小站号 4711 连接地面服务器 " + master_->address() + "，等待服务器响应"));
  EXPECT_THAT(out, HasSubstr("服务器证书：'"));
  EXPECT_THAT(out, HasSubstr("小站端与服务器连接成功,等待主站应答......"));
  EXPECT_THAT(out, HasSubstr("*-----------------------------*"));

  // The station can print its ready line before the master has reported the idle packet, so the
  // master's output is copied only after this wait.
  ASSERT_TRUE(master_->process().WaitForOutput("received PKT_IDLE", 10s)) << MasterOutput();
  const std::string master = MasterOutput();
  // All three lengths are 53: the payload has the same size at every stage. The two find calls
  // give offsets into one copy of the output, so the smaller offset is the packet reported first.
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
  ASSERT_TRUE(StationSays(kMasterReadyLine));
  EXPECT_THAT(master_->Control("notice 4711 今日18点系统维护"), HasSubstr("ok"));
  EXPECT_TRUE(StationSays("主站特别提示：今日18点系统维护")) << station_->Stdout();
  EXPECT_THAT(master_->Control("notice-box 4711 请核对净值文件"), HasSubstr("ok"));
  EXPECT_TRUE(StationSays("[Veltra] 请核对净值文件")) << station_->Stderr();
  // The two commands must stay distinguishable: a boxed notice carries the [Veltra] prefix and
  // must not also appear as an ordinary notice.
  EXPECT_THAT(station_->Stdout(), Not(HasSubstr("主站特别提示：请核对净值文件")));
  StopStation();
}

TEST_F(StationMasterTest, QuitIsLoggedAndTheStationComesBack) {
  StartMaster();
  StartStation();
  ASSERT_TRUE(StationSays(kMasterReadyLine));
  // Without this pause the quit could arrive before the link was seen as up, and the loss would be
  // handled as a failed attempt, without the reconnect message expected below.
  SeenOnlineByTheReconnectionMachine();
  EXPECT_THAT(master_->Control("quit 4711"), HasSubstr("ok"));
  ASSERT_TRUE(StationSays("收到Quit包，连接中断"));
  EXPECT_TRUE(StationSays("连接断开"));
  EXPECT_TRUE(StationSays("通信状态出错，系统将自动与服务器重新建立连接，请稍候...")) << station_->Stdout();
  // The next attempt keeps 15 s from the last one.
  EXPECT_TRUE(StationSaysTimes(kMasterReadyLine, 2, 25s)) << station_->Stdout();
  StopStation();
}

TEST_F(StationMasterTest, MasterRestartedWhileTheStationRunsIsFoundAgain) {
  StartMaster();
  StartStation();
  ASSERT_TRUE(StationSays(kMasterReadyLine));
  SeenOnlineByTheReconnectionMachine();
  EXPECT_EQ(master_->Stop(), 0);
  EXPECT_TRUE(StationSays("连接断开："));
  // The station keeps running with the ini written for the first start, so it can only find the
  // restarted master at the same address.
  ASSERT_TRUE(master_->Restart()) << master_->failure();
  EXPECT_TRUE(StationSaysTimes(kMasterReadyLine, 2, 40s)) << station_->Stdout() << MasterOutput();
  StopStation();
}

TEST_F(StationMasterTest, MasterCertifiedByAnotherCaIsRefusedWithTheChain) {
  StartMaster();
  TempDir other_dir;
  TestPki other;
  const auto other_ca = other_dir / "other-ca.pem";
  WritePem(other_ca, {other.root.cert.get()});
  StartStation(kE2ePassword, other_ca.string());
  ASSERT_TRUE(StationSays("服务器证书验证失败，X509_STORE_CTX_get_error=20")) << station_->Stdout();
  const std::string out = station_->Stdout();
  EXPECT_THAT(out, HasSubstr("以下为服务器提供的证书信息："));
  EXPECT_THAT(out, HasSubstr("主题名："));
  EXPECT_THAT(out, Not(HasSubstr(kMasterReadyLine)));
  EXPECT_THAT(out, Not(HasSubstr("与服务器握手失败")));
  StopStation();
}

// A server with a certificate from the master's own CA that names someone
// else: another station, a test server.
TEST_F(StationMasterTest, CertificateOfTheRightCaNamingAnotherAddressGetsNoSignOn) {
  // The chain is valid here, so only the name comparison can refuse. The test relies on the
  // master's address being neither of these names.
  StartMaster("IP:127.0.0.1,DNS:station-4712.test");
  StartStation();
  // The message lists the alternative names first and the common name last, and the whole text is
  // matched, order included.
  const std::string refused = "服务器证书与所连接的地址不符：连接的是" + master_->address() +
                              "，证书中的名称为IP:127.0.0.1, DNS:station-4712.test, CN=veltra-master，拒绝连接";
  ASSERT_TRUE(StationSays(refused)) << station_->Stdout();
  // The next attempt is refused the same way.
  EXPECT_TRUE(StationSaysTimes(refused, 2, 25s)) << station_->Stdout();
  const std::string out = station_->Stdout();
  EXPECT_THAT(out, Not(HasSubstr("小站端与服务器连接成功")));
  EXPECT_THAT(out, Not(HasSubstr("与服务器握手失败")));
  StopStation();
  // Checked once the station has exited, when no further attempt can add a line: the refusal must
  // come before the sign-on packet, which carries the password.
  EXPECT_THAT(MasterOutput(), Not(HasSubstr("received PKT_LINK")));
  EXPECT_THAT(MasterOutput(), Not(HasSubstr("signed on")));
}

TEST_F(StationMasterTest, MasterCertNameIsMatchedInsteadOfTheAddress) {
  StartMaster("DNS:master.fund.example");
  StartStation(kE2ePassword, "", "MasterCertName=master.fund.example\r\n");
  ASSERT_TRUE(StationSays(kMasterReadyLine)) << station_->Stdout();
  StopStation();

  install_ = InstallFor(*master_, "MasterCertName=other.fund.example\r\n");
  station_ = StartStationProcess(*install_);
  ASSERT_TRUE(StationSays("服务器证书与MasterCertName不符：连接的是" + master_->address() +
                          "（应为other.fund.example），证书中的名称为DNS:master.fund.example, CN=veltra-master，拒绝连接"))
      << station_->Stdout();
  StopStation();
}

TEST_F(StationMasterTest, CheckSwitchedOffSignsOnWithAWarningAtEveryConnection) {
  StartMaster("IP:127.0.0.1");
  StartStation(kE2ePassword, "", "MasterCertCheck=0\r\n");
  ASSERT_TRUE(StationSays(kMasterReadyLine)) << station_->Stdout();
  const std::string warning =
      "警告：未检查服务器证书是否属于主站（MasterCertCheck=0），同一CA签发的任何证书都会被当作主站证书";
  EXPECT_EQ(CountOf(station_->Stdout(), warning), 1u);
  SeenOnlineByTheReconnectionMachine();
  EXPECT_THAT(master_->Control("quit 4711"), HasSubstr("ok"));
  EXPECT_TRUE(StationSaysTimes(kMasterReadyLine, 2, 25s)) << station_->Stdout();
  EXPECT_EQ(CountOf(station_->Stdout(), warning), 2u);
  StopStation();
}

TEST_F(StationMasterTest, WrongPasswordIsReportedAndRetriedOnSchedule) {
  StartMaster();
  StartStation("not-the-password");
  ASSERT_TRUE(StationSays("主站特别提示：")) << station_->Stdout();
  EXPECT_TRUE(StationSays("收到Quit包，连接中断"));
  EXPECT_THAT(station_->Stdout(), Not(HasSubstr(kMasterReadyLine)));
  EXPECT_TRUE(StationSaysTimes("正在以小站号 4711 连接", 2, 25s)) << station_->Stdout();
  EXPECT_TRUE(WaitForCount(master_->process(), "sign-on refused", 2, 10s)) << MasterOutput();
  StopStation();
}

}  // namespace
}  // namespace veltra::test
