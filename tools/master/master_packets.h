#pragma once
// The packets the master builds, as plain packets for PacketCodec::SendPacket
// (header with Type and Flags, then the payload), and the reading of the
// station's PKT_LINK announcement.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/packet.h"
#include "transfer/file_dir_entry.h"

namespace veltra {

using PlainPacket = std::vector<uint8_t>;

// Every one-packet message of the master carries these flags.
inline constexpr PacketFlags kMasterFlags = PF_LAST | PF_CHECKSUM;

// The master's PKT_LINK reply: the newest client version (i32 at 0) and the
// logo flag (bit 7 of byte 37) in a 53-byte payload.
PlainPacket MasterLinkPacket(int32_t newest_version, bool logo);
// PKT_TIME: the clock as i32 seconds since 1970 UTC.
PlainPacket TimePacket(int32_t seconds);
PlainPacket AckReadyPacket();
PlainPacket QuitPacket();
PlainPacket IdlePacket();
// PKT_NOTICE with the UTF-8 text in GBK and a terminating zero, PF_MSGBOX
// when asked; nothing when the text has no GBK form or does not fit a packet.
std::optional<PlainPacket> NoticePacket(std::string_view utf8_text, bool message_box);

// PKT_FILE_DIR packets holding the entries in order, as many in each as fit
// one packet (51); none for no entries.
std::vector<PlainPacket> FileDirPackets(std::span<const FileDirEntry> entries);
inline constexpr size_t kDirEntriesPerPacket = kMaxPayload / kFileDirEntrySize;

// PKT_UPLOAD_STOP: the upload of that id ends.
PlainPacket UploadStopPacket(uint16_t id);

// PKT_UPLOAD_LIMIT: a parameter name (at most 23 bytes) and its value as
// text (at most 4055 bytes); nothing when either does not fit.
inline constexpr size_t kUploadLimitNameField = 24;
std::optional<PlainPacket> UploadLimitPacket(std::string_view name, std::string_view value);

// PKT_UPLOAD_WINDOW: the file's name (UTF-8, sent in GBK, at most 63 bytes
// there) and six times of day as hours * 100 + minutes: morning start and
// end, afternoon start and end, two more. Nothing when the name does not fit.
inline constexpr size_t kUploadWindowSize = 76;
std::optional<PlainPacket> UploadWindowPacket(std::string_view utf8_name,
                                              const std::array<int16_t, 6>& times);

// What a station announces in its PKT_LINK. Texts are the raw GBK bytes up
// to their terminators.
struct StationAnnouncement {
  uint32_t version = 0;
  std::string station_no;
  std::string password;
  uint8_t usr_type = 0;
  uint8_t line_type = 0;
};

// The decoded PKT_LINK payload: exactly 53 bytes, with the station number
// terminated within its 16 bytes and the password within its 18. Nothing when
// the payload is malformed.
std::optional<StationAnnouncement> ParseStationLink(std::span<const uint8_t> payload);

// "PKT_LINK" and the like; "unknown" for a type without a name.
const char* PacketTypeName(PacketType type);

}  // namespace veltra
