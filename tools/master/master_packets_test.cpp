// The master's packets and the reading of the station's PKT_LINK.

#include "tools/master/master_packets.h"
#include "platform/version.h"

#include <gtest/gtest.h>

#include "config/station_settings.h"
#include "link/link_packets.h"
#include "link/wire_coding.h"

namespace veltra {
namespace {

// A view into the packet, not a copy: the packet must live as long as the span is used.
std::span<const uint8_t> PayloadOf(const LinkPacketBytes& packet) {
  return std::span(packet.bytes).subspan(kHeaderSize);
}

TEST(MasterPacketsTest, ReadsWhatTheStationBuilds) {
  const ServerEntry ground{"4711", "127.0.0.1", "地面", 1};
  const LinkPacketBytes packet = BuildLinkPacket(ground, "Pw-7f3a-secret123", 0x1207);
  ASSERT_EQ(packet.error, LinkPacketError::None);
  const std::optional<StationAnnouncement> link = ParseStationLink(PayloadOf(packet));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->version, kClientVersion);
  EXPECT_EQ(link->station_no, "4711");
  EXPECT_EQ(link->password, "Pw-7f3a-secret123");  // 17 bytes, the longest
  // Only the low byte of the 0x1207 passed in arrives as the user type.
  EXPECT_EQ(link->usr_type, 0x07);
  EXPECT_EQ(link->line_type, 1);

  const ServerEntry satellite{"123456789012345", "127.0.0.2", "卫星", 0};
  // The temporary packet lives until the end of this statement, and the parser copies its texts
  // out. Fifteen digits and the terminator fill the 16-byte station number exactly.
  const auto longest = ParseStationLink(PayloadOf(BuildLinkPacket(satellite, "", 0)));
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->station_no, "123456789012345");
  EXPECT_EQ(longest->password, "");
  EXPECT_EQ(longest->line_type, 2);
}

// Each case spoils one thing in a payload that is otherwise good: a byte too few, a byte too many,
// then each text field filled so that no terminator is left.
TEST(MasterPacketsTest, MalformedAnnouncementsAreRefused) {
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
  // The unspoiled payload still parses, so the refusals above come from the changes made to it.
  EXPECT_TRUE(ParseStationLink(payload));
}

TEST(MasterPacketsTest, SignOnAnswerCarriesVersionAndLogo) {
  const PlainPacket plain = MasterLinkPacket(20070817, true);
  ASSERT_EQ(plain.size(), static_cast<size_t>(kLinkPacketSize));
  const PacketHeader header = *DecodeHeader(plain);
  EXPECT_EQ(header.Type, PKT_LINK);
  EXPECT_EQ(header.Flags, PF_LAST | PF_CHECKSUM);
  EXPECT_EQ(DecodeFixed32(&plain[kHeaderSize]), 20070817u);
  // Checks every byte after the version, so a stray write anywhere in the payload fails, not just
  // a wrong logo byte.
  for (size_t i = kHeaderSize + 4; i < plain.size(); ++i) {
    EXPECT_EQ(plain[i], i == kHeaderSize + 37 ? 0x80 : 0) << i;
  }
  // A negative version must keep its bits and must not disturb the logo byte.
  EXPECT_EQ(MasterLinkPacket(-1, false)[kHeaderSize + 37], 0);
  EXPECT_EQ(DecodeFixed32(&MasterLinkPacket(-1, false)[kHeaderSize]), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace veltra
