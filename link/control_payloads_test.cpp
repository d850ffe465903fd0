#include "link/control_payloads.h"

#include <gtest/gtest.h>

#include "link/wire_coding.h"
#include "text/gbk_text.h"

namespace veltra {
namespace {

std::span<const uint8_t> PayloadOf(const PlainPacket& plain) { return std::span(plain).subspan(kHeaderSize); }

TEST(ControlPayloadsTest, SignOnAnswerCarriesVersionAndLogo) {
  const PlainPacket plain = MasterLinkPacket(20070817, true);
  ASSERT_EQ(plain.size(), static_cast<size_t>(kLinkPacketSize));
  const PacketHeader header = *DecodeHeader(plain);
  EXPECT_EQ(header.Type, PKT_LINK);
  EXPECT_EQ(header.Flags, PF_LAST | PF_CHECKSUM);
  EXPECT_EQ(DecodeFixed32(&plain[kHeaderSize]), 20070817u);
  for (size_t i = kHeaderSize + 4; i < plain.size(); ++i) {
    EXPECT_EQ(plain[i], i == kHeaderSize + 37 ? 0x80 : 0) << i;
  }
  const MasterLinkReply reply = ReadMasterLinkReply(PayloadOf(plain));
  EXPECT_EQ(reply.newest_version, 20070817);
  EXPECT_TRUE(reply.logo);
  EXPECT_EQ(ReadMasterLinkReply(PayloadOf(MasterLinkPacket(-1, false))).newest_version, -1);
  EXPECT_FALSE(ReadMasterLinkReply(PayloadOf(MasterLinkPacket(-1, false))).logo);
}

// What a short payload holds is read, the rest taken as absent.
TEST(ControlPayloadsTest, ShortPayloadsReadAsFarAsTheyGo) {
  const uint8_t three[] = {1, 2, 3};
  EXPECT_EQ(ReadMasterLinkReply(three).newest_version, 0);
  EXPECT_FALSE(ReadTime(three));
  std::vector<uint8_t> upto_logo(38, 0);
  upto_logo[37] = 0x80;
  EXPECT_TRUE(ReadMasterLinkReply(upto_logo).logo);
  upto_logo.pop_back();
  EXPECT_FALSE(ReadMasterLinkReply(upto_logo).logo);
}

TEST(ControlPayloadsTest, TimeAndNoticeReadBackAsBuilt) {
  EXPECT_EQ(ReadTime(PayloadOf(TimePacket(-5))), -5);
  EXPECT_EQ(ReadTime(PayloadOf(TimePacket(1700000000))), 1700000000);

  const std::optional<PlainPacket> notice = NoticePacket("主站通知", true);
  ASSERT_TRUE(notice);
  EXPECT_EQ(DecodeHeader(*notice)->Flags, PF_LAST | PF_CHECKSUM | PF_MSGBOX);
  EXPECT_EQ(GbkToUtf8Lossy(ReadNoticeText(PayloadOf(*notice))), "主站通知");
  // Without a terminator the text ends with the payload.
  const uint8_t unterminated[] = {'a', 'b'};
  EXPECT_EQ(ReadNoticeText(unterminated), "ab");
  EXPECT_FALSE(NoticePacket(std::string(kMaxPayload, 'x'), false));
}

TEST(ControlPayloadsTest, MessagesWithoutPayloadAreHeadersAlone) {
  for (const auto& [packet, type, flags] :
       {std::tuple{AckReadyPacket(), PKT_ACK_READY, kSinglePacketFlags},
        std::tuple{QuitPacket(), PKT_QUIT, kSinglePacketFlags}, std::tuple{IdlePacket(), PKT_IDLE, PF_LAST}}) {
    ASSERT_EQ(packet.size(), static_cast<size_t>(kHeaderSize));
    EXPECT_EQ(DecodeHeader(packet)->Type, type);
    EXPECT_EQ(DecodeHeader(packet)->Flags, flags);
  }
}

}  // namespace
}  // namespace veltra
