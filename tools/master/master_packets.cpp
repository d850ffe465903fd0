/*
 * Builds the master's outgoing packets as plain bytes and decodes the announcement a station
 * sends. The builders get a zero-filled packet with an encoded header from HeaderOnly and write
 * their fields behind it, so padding and text terminators are already in place. Those that take
 * text return nothing when it cannot be encoded or does not fit, so nothing is cut short.
 * ParseStationLink goes the other way and checks only the payload's shape, leaving it to the
 * caller to judge the station number and password.
 */
#include "tools/master/master_packets.h"

#include <algorithm>
#include <cstring>

#include "text/gbk_text.h"
#include "link/wire_coding.h"

namespace veltra {
namespace {

// Counted from the start of the payload, like the offsets below; in a packet kHeaderSize is added.
constexpr size_t kLogoByte = 37;
constexpr uint8_t kLogoBit = 0x80;
constexpr size_t kStationNoOffset = 4;
constexpr size_t kStationNoSize = 16;
// Directly after the station number: 4 + 16 = 20. The password then ends at 20 + 18 = 38, and byte
// 38 itself is not read.
constexpr size_t kPasswordOffset = 20;
constexpr size_t kPasswordSize = 18;
constexpr size_t kUsrTypeOffset = 39;
constexpr size_t kLineTypeOffset = 40;

// The payload must stay zeroed: the builders below do not write terminators or unused bytes
// themselves. Only the type and flags of the header are set here.
PlainPacket HeaderOnly(PacketType type, PacketFlags flags, size_t payload_size) {
  PlainPacket packet(kHeaderSize + payload_size, 0);
  PacketHeader header;
  header.Type = type;
  header.Flags = flags;
  EncodeHeader(header, packet);
  return packet;
}

// The text up to its terminator within the field; nothing without one.
std::optional<std::string> TerminatedField(std::span<const uint8_t> field) {
  const auto end = std::find(field.begin(), field.end(), uint8_t{0});
  if (end == field.end()) return std::nullopt;
  return std::string(field.begin(), end);
}

}  // namespace

PlainPacket MasterLinkPacket(int32_t newest_version, bool logo) {
  PlainPacket packet = HeaderOnly(PKT_LINK, kMasterFlags, kLinkPayloadSize);
  // The cast keeps the bit pattern, so -1 is sent as 0xFFFFFFFF.
  EncodeFixed32(&packet[kHeaderSize], static_cast<uint32_t>(newest_version));
  if (logo) packet[kHeaderSize + kLogoByte] = kLogoBit;
  return packet;
}

PlainPacket TimePacket(int32_t seconds) {
  PlainPacket packet = HeaderOnly(PKT_TIME, kMasterFlags, 4);
  EncodeFixed32(&packet[kHeaderSize], static_cast<uint32_t>(seconds));
  return packet;
}

PlainPacket AckReadyPacket() { return HeaderOnly(PKT_ACK_READY, kMasterFlags, 0); }
PlainPacket QuitPacket() { return HeaderOnly(PKT_QUIT, kMasterFlags, 0); }
// PF_LAST alone: unlike the other packets built here, this one does not carry PF_CHECKSUM.
PlainPacket IdlePacket() { return HeaderOnly(PKT_IDLE, PF_LAST, 0); }

std::optional<PlainPacket> NoticePacket(std::string_view utf8_text, bool message_box) {
  const std::optional<std::string> gbk = Utf8ToGbk(utf8_text);
  // The extra byte is the terminating zero. The limit applies to the GBK form, whose length can
  // differ from that of the UTF-8 text.
  if (!gbk || gbk->size() + 1 > static_cast<size_t>(kMaxPayload)) return std::nullopt;
  const PacketFlags flags = message_box ? kMasterFlags | PF_MSGBOX : kMasterFlags;
  PlainPacket packet = HeaderOnly(PKT_NOTICE, flags, gbk->size() + 1);
  std::memcpy(&packet[kHeaderSize], gbk->data(), gbk->size());
  return packet;
}

std::vector<PlainPacket> FileDirPackets(std::span<const FileDirEntry> entries) {
  std::vector<PlainPacket> packets;
  // With 51 entries to a packet, 120 entries make packets of 51, 51 and 18; the last is sized to
  // what is left, not padded.
  for (size_t first = 0; first < entries.size(); first += kDirEntriesPerPacket) {
    const size_t count = std::min(kDirEntriesPerPacket, entries.size() - first);
    PlainPacket packet = HeaderOnly(PKT_FILE_DIR, kMasterFlags, count * kFileDirEntrySize);
    for (size_t i = 0; i < count; ++i) {
      EncodeFileDirEntry(entries[first + i],
                         std::span(packet).subspan(kHeaderSize + i * kFileDirEntrySize));
    }
    packets.push_back(std::move(packet));
  }
  return packets;
}

PlainPacket UploadStopPacket(uint16_t id) {
  PlainPacket packet = HeaderOnly(PKT_UPLOAD_STOP, kMasterFlags, 2);
  EncodeFixed16(&packet[kHeaderSize], id);
  return packet;
}

std::optional<PlainPacket> UploadLimitPacket(std::string_view name, std::string_view value) {
  // The name's field has a fixed width, and the value follows with its terminator. For name "abc"
  // and value "12" the payload is 24 + 2 + 1 = 27 bytes: the value is at 24 and the final zero at
  // 26.
  const size_t payload = kUploadLimitNameField + value.size() + 1;
  if (name.size() >= kUploadLimitNameField || payload > static_cast<size_t>(kMaxPayload)) {
    return std::nullopt;
  }
  PlainPacket packet = HeaderOnly(PKT_UPLOAD_LIMIT, kMasterFlags, payload);
  std::memcpy(&packet[kHeaderSize], name.data(), name.size());
  std::memcpy(&packet[kHeaderSize + kUploadLimitNameField], value.data(), value.size());
  return packet;
}

std::optional<PlainPacket> UploadWindowPacket(std::string_view utf8_name,
                                              const std::array<int16_t, 6>& times) {
  const std::optional<std::string> gbk = Utf8ToGbk(utf8_name);
  // A name as long as the field is refused too, since its terminating zero would have no room.
  if (!gbk || gbk->size() >= kFileNameField) return std::nullopt;
  PlainPacket packet = HeaderOnly(PKT_UPLOAD_WINDOW, kMasterFlags, kUploadWindowSize);
  std::memcpy(&packet[kHeaderSize], gbk->data(), gbk->size());
  for (size_t i = 0; i < times.size(); ++i) {
    // Two bytes per time, directly after the name field: the sixth starts 10 bytes past it. 8:30
    // is passed in as 830.
    EncodeFixed16(&packet[kHeaderSize + kFileNameField + 2 * i], static_cast<uint16_t>(times[i]));
  }
  return packet;
}

std::optional<StationAnnouncement> ParseStationLink(std::span<const uint8_t> payload) {
  // The exact size comes first because the fixed offsets below are read without further checks.
  if (payload.size() != static_cast<size_t>(kLinkPayloadSize)) return std::nullopt;
  std::optional<std::string> station_no =
      TerminatedField(payload.subspan(kStationNoOffset, kStationNoSize));
  std::optional<std::string> password =
      TerminatedField(payload.subspan(kPasswordOffset, kPasswordSize));
  if (!station_no || !password) return std::nullopt;
  StationAnnouncement link;
  link.version = DecodeFixed32(payload.data());
  link.station_no = std::move(*station_no);
  link.password = std::move(*password);
  link.usr_type = payload[kUsrTypeOffset];
  link.line_type = payload[kLineTypeOffset];
  return link;
}

// Returns string literals, so the result stays valid and is never freed. The default also covers
// numbers outside the enum.
const char* PacketTypeName(PacketType type) {
  switch (type) {
    case PKT_IDLE:
      return "PKT_IDLE";
    case PKT_QUIT:
      return "PKT_QUIT";
    case PKT_NOTICE:
      return "PKT_NOTICE";
    case PKT_LINK:
      return "PKT_LINK";
    case PKT_TIME:
      return "PKT_TIME";
    case PKT_ACK_READY:
      return "PKT_ACK_READY";
    case PKT_FILE_DIR:
      return "PKT_FILE_DIR";
    case PKT_FILE_REQUEST:
      return "PKT_FILE_REQUEST";
    case PKT_FILE_BEGIN:
      return "PKT_FILE_BEGIN";
    case PKT_FILE_DATA:
      return "PKT_FILE_DATA";
    case PKT_FILE_DONE:
      return "PKT_FILE_DONE";
    case PKT_UPLOAD_STOP:
      return "PKT_UPLOAD_STOP";
    case PKT_UPLOAD_WINDOW:
      return "PKT_UPLOAD_WINDOW";
    case PKT_UPLOAD_LIMIT:
      return "PKT_UPLOAD_LIMIT";
    default:
      return "unknown";
  }
}

}  // namespace veltra
