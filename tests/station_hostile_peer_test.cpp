// veltra-stationd against a master that says what it likes: an
// `openssl s_server` on loopback, fed the bytes of each test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "link/packet.h"
#include "tests/support/station_against_master.h"
#include "text/gbk_text.h"
#include "tests/support/station_install.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_peer.h"

namespace veltra {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr const char* kConnectedLine = "小站端与服务器连接成功,等待主站应答......";

// A station whose ground server is the peer and whose ca.cer is the peer's
// self-signed certificate (named for localhost, so its name is not checked).
std::unique_ptr<test::StationInstall> InstallFor(const test::TlsPeer& peer) {
  const std::string ini = std::string("IPNu=") + test::kE2eStation + "\r\nIPaddr=" + peer.host() +
                          "\r\nProtocol=1\r\nRecvFilePath=../recv/\r\nSendFilePath=../send/\r\nMasterCertCheck=0\r\n";
  auto install = std::make_unique<test::StationInstall>(VELTRA_STATIOND, ini);
  std::filesystem::copy_file(peer.CertificatePath(), install->bin() / "ca.cer");
  return install;
}

// One packet as it travels: header and payload, not compressed or enciphered.
std::string Packet(PacketType type, PacketFlags flags, const std::string& payload, uint32_t checksum = 0) {
  PacketHeader header;
  header.Type = type;
  header.Flags = flags;
  header.DataLen = header.ZipLen = header.OrgLen = static_cast<uint16_t>(payload.size());
  header.Checksum = checksum;
  const auto bytes = EncodeHeader(header);
  std::string wire(bytes.begin(), bytes.end());
  wire.append(payload);
  return wire;
}

// A notice without a checksum: the station shows it as it comes.
std::string Notice(const std::string& text) { return Packet(PKT_NOTICE, PacketFlags{}, text + '\0'); }

class StationHostilePeerTest : public ::testing::Test {
 protected:
  // Starts the station against the peer and waits until it has signed on.
  void Connect(const std::vector<std::string>& station_args = {}) {
    ASSERT_TRUE(peer_->started());
    if (!install_) install_ = InstallFor(*peer_);
    station_ = test::StartStationProcess(*install_, test::kE2ePassword, station_args);
    ASSERT_TRUE(station_->WaitForOutput(kConnectedLine, 20s)) << station_->Stdout() << station_->Stderr();
  }
  // Sends a last notice and waits until the station has shown it, so every
  // byte sent before it has been handled.
  void SendAndWaitForMarker(const std::string& bytes) {
    peer_->Send(bytes + Notice("end-of-test-bytes"));
    ASSERT_TRUE(station_->WaitForOutput("主站特别提示：end-of-test-bytes", 20s)) << station_->Stdout();
  }

  std::unique_ptr<test::TlsPeer> peer_ = std::make_unique<test::TlsPeer>();
  std::unique_ptr<test::StationInstall> install_;
  std::unique_ptr<test::ChildProcess> station_;
};

TEST_F(StationHostilePeerTest, GarbagePacketsAreLoggedABurstNotOncePerPacket) {
  Connect();
  std::string noise;
  for (int i = 0; i < 3000; ++i) noise += Packet(PKT_NOTICE, PF_CHECKSUM, "garbage!", 0x1234);
  SendAndWaitForMarker(noise);
  const std::string log = install_->LogText();
  EXPECT_EQ(test::CountOf(log, "收到一个错误的数据包，校验值为"), 10u) << log;
  EXPECT_EQ(test::CountOf(station_->Stdout(), "收到一个错误的数据包，校验值为"), 10u);
}

// A notice is the master's text: its line ends must not start lines of
// their own in the log or on the panel.
TEST_F(StationHostilePeerTest, NoticeCannotForgeALogLine) {
  Connect();
  SendAndWaitForMarker(Notice(*Utf8ToGbk("看这里\r\n12:00:00  文件a.txt接收完毕!\x1b[2J")));
  const std::string escaped = "主站特别提示：看这里\\x0D\\x0A12:00:00  文件a.txt接收完毕!\\x1B[2J";
  EXPECT_THAT(install_->LogText(), HasSubstr(escaped + "\r\n"));
  EXPECT_THAT(station_->Stdout(), HasSubstr(escaped + "\n"));
  EXPECT_THAT(install_->LogText(), ::testing::Not(HasSubstr("\n12:00:00  文件a.txt")));
}

// With TLS 1.3 the master's refusal comes after the station has seen the
// handshake complete; the station must say why the connection then ends.
TEST_F(StationHostilePeerTest, MasterAskingForACertificateTheStationLacksIsSaidSo) {
  peer_ = std::make_unique<test::TlsPeer>(std::vector<std::string>{"-Verify", "1", "-tls1_3"});
  Connect();
  ASSERT_TRUE(station_->WaitForOutput("连接断开", 20s)) << station_->Stdout();
  EXPECT_THAT(install_->LogText(), HasSubstr("主站要求小站提供证书，小站没有可用的证书，连接被主站拒绝\r\n"));
}

TEST_F(StationHostilePeerTest, MasterRefusingTheStationsCertificateIsSaidSo) {
  // The peer trusts another CA than the one of the station's certificate.
  test::TempDir other;
  const test::TestCert other_ca = test::MakeSelfSigned(test::CaOptions("Other CA"));
  test::WritePem(other / "ca.pem", {other_ca.cert.get()});
  peer_ = std::make_unique<test::TlsPeer>(
      std::vector<std::string>{"-tls1_3", "-Verify", "1", "-verify_return_error", "-CAfile", (other / "ca.pem").string()});
  ASSERT_TRUE(peer_->started());
  install_ = InstallFor(*peer_);
  const test::TestCert ca = test::MakeSelfSigned(test::CaOptions("Station CA"));
  test::CertOptions leaf;
  leaf.subject = test::Subject("station-4711");
  const test::TestCert cert = test::Issue(leaf, ca);
  const auto store = install_->root() / "MY";
  std::filesystem::create_directories(store);
  test::WritePem(store / "station.cer", {cert.cert.get()});
  std::ofstream(store / "station.key") << "Provider: M&W eKey XCSP\n" << test::KeyToPem(cert.key.get());
  ASSERT_EQ(::chmod((store / "station.key").c_str(), 0600), 0);

  Connect({"--cert", "station-4711", "--cert-store", store.string()});
  ASSERT_TRUE(station_->WaitForOutput("连接断开", 20s)) << station_->Stdout();
  EXPECT_THAT(install_->LogText(), HasSubstr("主站拒绝了小站的证书（unknown CA），连接被主站拒绝\r\n"));
}

}  // namespace
}  // namespace veltra
