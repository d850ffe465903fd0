#include "link/control_payloads.h"

#include <algorithm>
#include <cstring>

#include "link/wire_coding.h"
#include "text/gbk_text.h"

namespace veltra {
namespace {

constexpr size_t kLogoByte = 37;
constexpr uint8_t kLogoBit = 0x80;

// A signed 32-bit number at offset 0, or nothing when the payload is shorter.
std::optional<int32_t> LeadingInt32(std::span<const uint8_t> payload) {
  if (payload.size() < 4) return std::nullopt;
  return static_cast<int32_t>(DecodeFixed32(payload.data()));
}

}  // namespace

PlainPacket MasterLinkPacket(int32_t newest_version, bool logo) {
  PlainPacket packet = MakePlainPacket(PKT_LINK, kSinglePacketFlags, kLinkPayloadSize);
  EncodeFixed32(&packet[kHeaderSize], static_cast<uint32_t>(newest_version));
  if (logo) packet[kHeaderSize + kLogoByte] = kLogoBit;
  return packet;
}

MasterLinkReply ReadMasterLinkReply(std::span<const uint8_t> payload) {
  MasterLinkReply reply;
  reply.newest_version = LeadingInt32(payload).value_or(0);
  reply.logo = payload.size() > kLogoByte && (payload[kLogoByte] & kLogoBit) != 0;
  return reply;
}

PlainPacket TimePacket(int32_t seconds) {
  PlainPacket packet = MakePlainPacket(PKT_TIME, kSinglePacketFlags, 4);
  EncodeFixed32(&packet[kHeaderSize], static_cast<uint32_t>(seconds));
  return packet;
}

std::optional<int32_t> ReadTime(std::span<const uint8_t> payload) { return LeadingInt32(payload); }

std::optional<PlainPacket> NoticePacket(std::string_view utf8_text, bool message_box) {
  const std::optional<std::string> gbk = Utf8ToGbk(utf8_text);
  if (!gbk || gbk->size() + 1 > static_cast<size_t>(kMaxPayload)) return std::nullopt;
  const PacketFlags flags = message_box ? kSinglePacketFlags | PF_MSGBOX : kSinglePacketFlags;
  PlainPacket packet = MakePlainPacket(PKT_NOTICE, flags, gbk->size() + 1);
  std::memcpy(&packet[kHeaderSize], gbk->data(), gbk->size());
  return packet;
}

std::string ReadNoticeText(std::span<const uint8_t> payload) {
  const auto end = std::find(payload.begin(), payload.end(), uint8_t{0});
  return std::string(payload.begin(), end);
}

PlainPacket AckReadyPacket() { return MakePlainPacket(PKT_ACK_READY, kSinglePacketFlags, 0); }
PlainPacket QuitPacket() { return MakePlainPacket(PKT_QUIT, kSinglePacketFlags, 0); }
PlainPacket IdlePacket() { return MakePlainPacket(PKT_IDLE, PF_LAST, 0); }

}  // namespace veltra
