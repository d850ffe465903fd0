// veltra-stationd against a master that says what it likes: an
// `openssl s_server` on loopback, fed the bytes of each test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "link/packet.h"
#include "tests/support/station_against_master.h"
#include "tests/support/station_install.h"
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
  void Connect() {
    ASSERT_TRUE(peer_->started());
    install_ = InstallFor(*peer_);
    station_ = test::StartStationProcess(*install_);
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

TEST_F(StationHostilePeerTest, GarbagePacketsAreLoggedOnceNotOncePerPacket) {
  Connect();
  std::string noise;
  for (int i = 0; i < 3000; ++i) noise += Packet(PKT_NOTICE, PF_CHECKSUM, "garbage!", 0x1234);
  SendAndWaitForMarker(noise);
  const std::string log = install_->LogText();
  EXPECT_EQ(test::CountOf(log, "收到一个错误的数据包，校验值为"), 1u) << log;
  EXPECT_EQ(test::CountOf(station_->Stdout(), "收到一个错误的数据包，校验值为"), 1u);
}

}  // namespace
}  // namespace veltra
