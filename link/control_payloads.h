#pragma once
// The master's control messages: the builder of each payload, as the master
// sends it, beside its reader, as the station takes it. Notices, the reply to
// the station's PKT_LINK, the clock, the acceptance, the quit and the
// keep-alive.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/packet.h"

namespace veltra {

// The master's PKT_LINK reply: the newest client version (i32 at 0) and the
// logo flag (bit 7 of byte 37) in a 53-byte payload.
PlainPacket MasterLinkPacket(int32_t newest_version, bool logo);
struct MasterLinkReply {
  int32_t newest_version = 0;
  bool logo = false;
};
// What a payload holds: a version of 0 when it is shorter than 4 bytes, no
// logo when it ends before byte 37.
MasterLinkReply ReadMasterLinkReply(std::span<const uint8_t> payload);

// PKT_TIME: the clock as i32 seconds since 1970 UTC.
PlainPacket TimePacket(int32_t seconds);
// Nothing when the payload is shorter than 4 bytes.
std::optional<int32_t> ReadTime(std::span<const uint8_t> payload);

// PKT_NOTICE with the UTF-8 text in GBK and a terminating zero, PF_MSGBOX
// when asked; nothing when the text has no GBK form or does not fit a packet.
std::optional<PlainPacket> NoticePacket(std::string_view utf8_text, bool message_box);
// The notice's GBK text: the payload up to its first zero byte, or its end.
std::string ReadNoticeText(std::span<const uint8_t> payload);

// Messages without a payload.
PlainPacket AckReadyPacket();
PlainPacket QuitPacket();
// Both ends send it with PF_LAST alone.
PlainPacket IdlePacket();

}  // namespace veltra
