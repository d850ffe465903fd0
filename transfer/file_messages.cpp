/*
 * Translates the file messages between wire bytes and structs. The readers take the payload behind
 * the header, check its length once and then decode at fixed offsets. The builders append field
 * after field through a WireWriter, so the order of the Put calls is the layout and has to match
 * the offsets in the readers.
 */
#include "transfer/file_messages.h"

#include <algorithm>

#include "link/wire_coding.h"
#include "transfer/file_dir_entry.h"

namespace veltra {
namespace {

void PutHeader(WireWriter& writer, PacketType type, PacketFlags flags) {
  writer.PutBytes(EncodeHeader(PacketHeader{.Type = type, .Flags = flags}));
}

// The name NUL-padded to the 64-byte field, always terminated.
void PutName(WireWriter& writer, std::string_view name) {
  // At most 63 bytes are copied, so at least one zero follows: a 5-byte name gets 59 zeros, a
  // 70-byte name is cut to 63 and gets one.
  const size_t length = std::min(name.size(), kFileNameField - 1);
  writer.PutBytes({reinterpret_cast<const uint8_t*>(name.data()), length});
  writer.PutZeros(kFileNameField - length);
}

}  // namespace

std::optional<FileRequest> ReadFileRequest(std::span<const uint8_t> payload) {
  // Only a short payload is refused; bytes beyond the message are ignored.
  if (payload.size() < static_cast<size_t>(kFileRequestSize)) return std::nullopt;
  FileRequest request;
  // The id is at 0, the date at 2, the name at 6 to 69 and the offset at 70, which makes 74 bytes.
  request.id = DecodeFixed16(&payload[0]);
  request.date = DecodeFixed32(&payload[2]);
  const auto* name = reinterpret_cast<const char*>(&payload[6]);
  // The search ends after 63 bytes, so a field without a zero still gives a bounded name and its
  // last byte is not looked at.
  request.name.assign(name, std::find(name, name + kFileNameField - 1, '\0'));
  request.offset = DecodeFixed32(&payload[70]);
  return request;
}

std::optional<FileBegin> ReadFileBegin(std::span<const uint8_t> payload) {
  if (payload.size() < static_cast<size_t>(kFileBeginSize)) return std::nullopt;
  return FileBegin{DecodeFixed16(&payload[0]), payload[2]};
}

std::optional<FileData> ReadFileData(std::span<const uint8_t> payload) {
  if (payload.size() < static_cast<size_t>(kFileDataHeaderSize)) return std::nullopt;
  // The data is a view into the payload, not a copy, so it must not outlive the packet's buffer. A
  // payload of exactly 6 bytes gives an empty view.
  return FileData{DecodeFixed16(&payload[0]), DecodeFixed32(&payload[2]), payload.subspan(kFileDataHeaderSize)};
}

std::optional<uint16_t> ReadFileId(std::span<const uint8_t> payload) {
  if (payload.size() < static_cast<size_t>(kFileIdSize)) return std::nullopt;
  return DecodeFixed16(&payload[0]);
}

FileRequestPacket BuildFileRequestPacket(const FileRequest& request) {
  FileRequestPacket packet{};
  WireWriter writer(packet);
  PutHeader(writer, PKT_FILE_REQUEST, kSinglePacketFlags);
  writer.PutU16(request.id);
  writer.PutU32(request.date);
  PutName(writer, request.name);
  writer.PutU32(request.offset);
  return packet;
}

std::array<uint8_t, kFileBeginPacketSize> BuildFileBeginPacket(const FileBegin& begin) {
  std::array<uint8_t, kFileBeginPacketSize> packet{};
  WireWriter writer(packet);
  PutHeader(writer, PKT_FILE_BEGIN, kSinglePacketFlags);
  writer.PutU16(begin.id);
  writer.PutU8(begin.present);
  return packet;
}

std::array<uint8_t, kFileDonePacketSize> BuildFileDonePacket(uint16_t id) {
  std::array<uint8_t, kFileDonePacketSize> packet{};
  WireWriter writer(packet);
  PutHeader(writer, PKT_FILE_DONE, kSinglePacketFlags);
  writer.PutU16(id);
  return packet;
}

std::vector<uint8_t> BuildFileDataPacket(uint16_t id, uint32_t offset, std::span<const uint8_t> data,
                                         PacketFlags flags) {
  // The size is the one WriteFileDataPacket asks for, so its 0 result cannot occur here.
  std::vector<uint8_t> packet(kFileDataPacketOverhead + data.size());
  static_cast<void>(WriteFileDataPacket(packet, id, offset, data, flags));  // sized for it
  return packet;
}

size_t WriteFileDataPacket(std::span<uint8_t> out, uint16_t id, uint32_t offset, std::span<const uint8_t> data,
                           PacketFlags flags) {
  const size_t length = kFileDataPacketOverhead + data.size();
  // Checked before the first write, so a buffer that is too small stays unchanged.
  if (out.size() < length) return 0;
  // The writer gets just the packet's own bytes; a reused buffer may be longer, and the caller
  // sends only the returned length.
  WireWriter writer(out.first(length));
  PutHeader(writer, PKT_FILE_DATA, flags);
  writer.PutU16(id);
  writer.PutU32(offset);
  writer.PutBytes(data);
  return length;
}

std::optional<FileRequest> ReadFileRequestPacket(std::span<const uint8_t> packet) {
  // subspan past the end is undefined, so a packet shorter than its header must stop here;
  // ReadFileRequest checks the rest.
  if (packet.size() < static_cast<size_t>(kHeaderSize)) return std::nullopt;
  return ReadFileRequest(packet.subspan(kHeaderSize));
}

}  // namespace veltra
