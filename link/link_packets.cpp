#include "link/link_packets.h"
#include "platform/version.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "link/control_payloads.h"
#include "link/password_gbk.h"
#include "link/wire_coding.h"
#include "platform/secret_text.h"
#include "text/gbk_text.h"

namespace veltra {
namespace {

constexpr PacketFlags kLinkFlags = PF_LAST | PF_CHECKSUM;
constexpr uint8_t kLineGround = 1;
constexpr uint8_t kLineSatellite = 2;
constexpr size_t kLinkTailReserved = 12;

// Maps 1 to 1 and 0 to 2; another value has no line type, and the packet is refused.
std::optional<uint8_t> LineTypeOf(uint8_t is_ground) {
  if (is_ground == 1) return kLineGround;
  if (is_ground == 0) return kLineSatellite;
  return std::nullopt;
}

std::span<const uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A zero-terminated text field of field_size bytes; the bytes after the
// terminator are zero.
void PutTextField(WireWriter& writer, std::string_view text, size_t field_size) {
  // text must not be longer than field_size, or the unsigned subtraction below wraps to a huge
  // count. It must also be shorter by one if a terminator is to remain; BuildLinkPacket checks
  // both before it writes.
  writer.PutBytes(BytesOf(text));
  writer.PutZeros(field_size - text.size());
}

// The text up to its terminator within the field; nothing without one.
std::optional<std::string> TerminatedField(std::span<const uint8_t> field) {
  const auto end = std::find(field.begin(), field.end(), uint8_t{0});
  if (end == field.end()) return std::nullopt;
  return std::string(field.begin(), end);
}

}  // namespace

LinkPacketBytes::~LinkPacketBytes() { WipeBytes(bytes.data(), bytes.size()); }

LinkPacketBytes BuildLinkPacket(const ServerEntry& server, std::string_view system_password,
                                int32_t usr_type) {
  LinkPacketBytes result;
  const std::optional<uint8_t> line_type = LineTypeOf(server.is_ground);
  // Refusals happen before a byte is written, so a result with an error carries an all-zero
  // packet.
  if (!line_type) return {LinkPacketError::UnknownLineType, {}};
  const std::optional<std::string> station_no = Utf8ToGbk(server.station_no);
  const std::optional<SecretText> password = PasswordToGbk(system_password);
  if (!station_no || !password) return {LinkPacketError::NotGbk, {}};
  // Lengths are checked after conversion because the limits count GBK bytes: eight Chinese
  // characters take 24 bytes in UTF-8 but 16 in GBK, and so fit the password field.
  if (station_no->size() >= kStationNoField) return {LinkPacketError::StationNoTooLong, {}};
  if (password->size() > kMaxPasswordBytes) return {LinkPacketError::PasswordTooLong, {}};

  PacketHeader header;
  header.Type = PKT_LINK;
  header.Flags = kLinkFlags;
  EncodeHeader(header, result.bytes);
  // The fields add up to 4 + 16 + 18 + 1 + 1 + 1 + 12 = 53 payload bytes after the header.
  WireWriter writer(std::span(result.bytes).subspan(kHeaderSize));
  writer.PutU32(kClientVersion);
  PutTextField(writer, *station_no, kStationNoField);
  PutTextField(writer, password->view(), kPasswordField);
  writer.PutU8(0);  // reserved
  // The field has one byte, so 0x1203 goes out as 0x03.
  writer.PutU8(static_cast<uint8_t>(usr_type & 0xFF));
  writer.PutU8(*line_type);
  writer.PutZeros(kLinkTailReserved);
  return result;
}

std::optional<StationAnnouncement> ParseStationLink(std::span<const uint8_t> payload) {
  if (payload.size() != static_cast<size_t>(kLinkPayloadSize)) return std::nullopt;
  std::optional<std::string> station_no =
      TerminatedField(payload.subspan(offsetof(LinkPayload, StationNo), kStationNoField));
  std::optional<std::string> password = TerminatedField(payload.subspan(offsetof(LinkPayload, Password), kPasswordField));
  if (!station_no || !password) return std::nullopt;
  StationAnnouncement link;
  link.version = DecodeFixed32(payload.data());
  link.station_no = std::move(*station_no);
  link.password = std::move(*password);
  link.usr_type = payload[offsetof(LinkPayload, UsrType)];
  link.line_type = payload[offsetof(LinkPayload, LineType)];
  return link;
}

void SendIdle(PacketCodec& codec) {
  const PlainPacket packet = IdlePacket();
  if (!codec.SendPacket(packet.data(), kHeaderSize, true)) codec.log().Log("发送IDLE包失败!");
}

bool SendLink(PacketCodec& codec, const ServerEntry& server, std::string_view system_password,
              int32_t usr_type) {
  // Wiped when it goes, as is every copy the codec and the queue make of it.
  const LinkPacketBytes packet = BuildLinkPacket(server, system_password, usr_type);
  switch (packet.error) {
    case LinkPacketError::None:
      break;
    case LinkPacketError::UnknownLineType:
      codec.log().Log("未知的线路类型，发送Link包失败");
      return false;
    case LinkPacketError::StationNoTooLong:
      codec.log().Log("站号超过%zu个字节，发送Link包失败", kStationNoField - 1);
      return false;
    case LinkPacketError::PasswordTooLong:
      codec.log().Log("系统密码超过%zu个字节，发送Link包失败", kMaxPasswordBytes);
      return false;
    case LinkPacketError::NotGbk:
      codec.log().Log("站号或系统密码含有无法转换的字符，发送Link包失败");
      return false;
  }
  if (codec.SendSecretPacket(packet.bytes.data(), kLinkPacketSize)) return true;
  codec.log().Log("发送Link包给服务器失败！");
  return false;
}

}  // namespace veltra
