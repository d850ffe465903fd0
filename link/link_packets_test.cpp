#include "link/link_packets.h"

#include <gtest/gtest.h>

#include "link/codec_test_fixture.h"
#include "platform/version.h"

namespace veltra::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

ServerEntry Server(std::string station_no, uint8_t is_ground) {
  return ServerEntry{std::move(station_no), "10.0.0.1", is_ground ? "地面" : "卫星", is_ground};
}

TEST(BuildLinkPacketTest, HoldsExactlyTheAnnouncedBytes) {
  const LinkPacketBytes packet = BuildLinkPacket(Server("A0001", 1), "ABCDEFGHIJKLMNOPQ", 0x1203);
  ASSERT_EQ(packet.error, LinkPacketError::None);
  // The whole packet is spelled out so that a moved field shows up. The version is stored low byte
  // first: A0 41 32 01 is 0x013241A0, or 20070816. The user type 0x1203 keeps just its low byte,
  // 0x03.
  const Bytes expected = {
      // header: PKT_LINK, PF_LAST | PF_CHECKSUM, the rest for the sender to fill
      0x0B, 0x84, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // Version 20070816
      0xA0, 0x41, 0x32, 0x01,
      // StationNo, 16 bytes
      'A', '0', '0', '0', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // Password, 17 characters and the terminator at payload offset 37
      'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 0,
      // reserved, UsrType (low byte), LineType (ground)
      0, 0x03, 1,
      // reserved
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(expected.size(), static_cast<size_t>(kLinkPacketSize));
  EXPECT_EQ(Bytes(packet.bytes.begin(), packet.bytes.end()), expected);
}

TEST(BuildLinkPacketTest, LineTypeFollowsTheServersLine) {
  // The line type is at payload offset 40, after 4 + 16 + 18 bytes of version and texts, the
  // reserved byte and the user type.
  EXPECT_EQ(BuildLinkPacket(Server("A0001", 1), "pw", 0).bytes[kHeaderSize + 40], 1);
  EXPECT_EQ(BuildLinkPacket(Server("A0001", 0), "pw", 0).bytes[kHeaderSize + 40], 2);
  EXPECT_EQ(BuildLinkPacket(Server("A0001", 2), "pw", 0).error, LinkPacketError::UnknownLineType);
}

TEST(BuildLinkPacketTest, TextsGoOutInGbkWithinTheirFields) {
  const LinkPacketBytes packet = BuildLinkPacket(Server("站1", 1), "密码", 0);
  ASSERT_EQ(packet.error, LinkPacketError::None);
  const uint8_t* payload = packet.bytes.data() + kHeaderSize;
  // The station number starts at payload offset 4 and the password at 20. A Chinese character
  // takes two bytes in GBK, so the first text is three bytes and its zero, the second four and its
  // zero.
  EXPECT_EQ(Bytes(payload + 4, payload + 8), (Bytes{0xD5, 0xBE, '1', 0}));
  EXPECT_EQ(Bytes(payload + 20, payload + 25), (Bytes{0xC3, 0xDC, 0xC2, 0xEB, 0}));

  struct Case {
    std::string station_no;
    std::string password;
    LinkPacketError error;
  };
  // The limits are tried on both sides: 15 and 16 bytes for the station number, 16 and 18 for the
  // password. Since eight Chinese characters pass, the count cannot be made in UTF-8, where they
  // take 24 bytes.
  const Case cases[] = {
      {std::string(15, '9'), "pw", LinkPacketError::None},
      {std::string(16, '9'), "pw", LinkPacketError::StationNoTooLong},
      {"A0001", "密码密码密码密码", LinkPacketError::None},                  // 16 GBK bytes
      {"A0001", "密码密码密码密码密", LinkPacketError::PasswordTooLong},     // 18 GBK bytes
      {"A0001", std::string(17, 'p') + "q", LinkPacketError::PasswordTooLong},
      {"A0001", "\xFF", LinkPacketError::NotGbk},  // not UTF-8 at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.station_no + " / " + c.password);
    EXPECT_EQ(BuildLinkPacket(Server(c.station_no, 1), c.password, 0).error, c.error);
  }
}

using LinkPacketsTest = CodecTest;

TEST_F(LinkPacketsTest, SendLinkHandsTheSealedAnnouncementToTheLink) {
  EXPECT_TRUE(SendLink(codec_, Server("A0001", 0), "ABCDEFGHIJKLMNOPQ", 7));
  ASSERT_EQ(sink_.sent.size(), 1u);
  const Bytes& wire = sink_.sent[0];
  ASSERT_EQ(wire.size(), static_cast<size_t>(kLinkPacketSize));
  const PacketHeader header = HeaderOf(wire);
  EXPECT_EQ(header.Type, PKT_LINK);
  EXPECT_EQ(header.Flags, PacketFlags(0x84));
  // BuildLinkPacket leaves the lengths and the checksum at zero; here they must have been filled
  // in. The three lengths are equal, and the checksum covers the payload without the header.
  EXPECT_EQ(header.DataLen, kLinkPayloadSize);
  EXPECT_EQ(header.ZipLen, kLinkPayloadSize);
  EXPECT_EQ(header.OrgLen, kLinkPayloadSize);
  EXPECT_EQ(header.Checksum, Adler(std::span(wire).subspan(kHeaderSize)));
  const Bytes built = [] {
    const LinkPacketBytes p = BuildLinkPacket(Server("A0001", 0), "ABCDEFGHIJKLMNOPQ", 7);
    return Bytes(p.bytes.begin() + kHeaderSize, p.bytes.end());
  }();
  EXPECT_EQ(Bytes(wire.begin() + kHeaderSize, wire.end()), built);
  EXPECT_EQ(Decode(wire), built);
  EXPECT_THAT(TakeLogLines(), IsEmpty());
}

TEST_F(LinkPacketsTest, SendLinkReportsEachFailureOnce) {
  EXPECT_FALSE(SendLink(codec_, Server("A0001", 5), "pw", 0));
  EXPECT_FALSE(SendLink(codec_, Server("A0001", 1), std::string(18, 'p'), 0));
  EXPECT_FALSE(SendLink(codec_, Server(std::string(16, '9'), 1), "pw", 0));
  // The three bad inputs fail while the packet is being built, so the sink has not been tried.
  EXPECT_EQ(sink_.attempts, 0);
  sink_.refusals_left = 1000;
  sink_.refusals_until_link_down = 2;
  EXPECT_FALSE(SendLink(codec_, Server("A0001", 1), "pw", 0));
  // SendLink gives up after two tries although many more refusals are set, so a full queue does
  // not hold it forever once the link is down.
  EXPECT_EQ(sink_.attempts, 2);
  EXPECT_THAT(TakeLogLines(), ElementsAre("未知的线路类型，发送Link包失败",
                                          "系统密码超过17个字节，发送Link包失败",
                                          "站号超过15个字节，发送Link包失败",
                                          "发送Link包给服务器失败！"));
}

TEST_F(LinkPacketsTest, IdleIsABareHeaderSentWithoutWaiting) {
  SendIdle(codec_);
  ASSERT_EQ(sink_.sent.size(), 1u);
  // Adler-32 of nothing is 1.
  EXPECT_EQ(sink_.sent[0], (Bytes{0x01, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0}));
  EXPECT_THAT(TakeLogLines(), IsEmpty());

  sink_.refusals_left = 1000;
  const uint32_t start = clock_.TickCount();
  SendIdle(codec_);
  // The count includes the successful send above, so the refused packet was tried once. The
  // unchanged clock shows that no waiting took place.
  EXPECT_EQ(sink_.attempts, 2);
  EXPECT_EQ(clock_.TickCount(), start);
  EXPECT_THAT(TakeLogLines(), ElementsAre("发送IDLE包失败!"));
}

std::span<const uint8_t> PayloadOf(const LinkPacketBytes& packet) {
  return std::span(packet.bytes).subspan(kHeaderSize);
}

TEST(ParseStationLinkTest, ReadsWhatTheStationBuilds) {
  const ServerEntry ground{"4711", "127.0.0.1", "地面", 1};
  const LinkPacketBytes packet = BuildLinkPacket(ground, "Pw-7f3a-secret123", 0x1207);
  ASSERT_EQ(packet.error, LinkPacketError::None);
  const std::optional<StationAnnouncement> link = ParseStationLink(PayloadOf(packet));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->version, kClientVersion);
  EXPECT_EQ(link->station_no, "4711");
  EXPECT_EQ(link->password, "Pw-7f3a-secret123");  // 17 bytes, the longest
  EXPECT_EQ(link->usr_type, 0x07);
  EXPECT_EQ(link->line_type, 1);

  const ServerEntry satellite{"123456789012345", "127.0.0.2", "卫星", 0};
  const auto longest = ParseStationLink(PayloadOf(BuildLinkPacket(satellite, "", 0)));
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->station_no, "123456789012345");
  EXPECT_EQ(longest->password, "");
  EXPECT_EQ(longest->line_type, 2);
}

TEST(ParseStationLinkTest, MalformedAnnouncementsAreRefused) {
  const ServerEntry ground{"4711", "127.0.0.1", "地面", 1};
  const LinkPacketBytes packet = BuildLinkPacket(ground, "secret", 0);
  std::vector<uint8_t> payload(PayloadOf(packet).begin(), PayloadOf(packet).end());
  EXPECT_FALSE(ParseStationLink(std::span(payload).first(52)));
  payload.push_back(0);
  EXPECT_FALSE(ParseStationLink(payload));
  payload.pop_back();

  std::vector<uint8_t> unterminated_station = payload;
  std::fill_n(unterminated_station.begin() + 4, 16, uint8_t{'9'});
  EXPECT_FALSE(ParseStationLink(unterminated_station));
  std::vector<uint8_t> unterminated_password = payload;
  std::fill_n(unterminated_password.begin() + 20, 18, uint8_t{'x'});
  EXPECT_FALSE(ParseStationLink(unterminated_password));
  EXPECT_TRUE(ParseStationLink(payload));
}

}  // namespace
}  // namespace veltra::test
