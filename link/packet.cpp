#include "link/packet.h"

#include "link/wire_coding.h"

namespace veltra {

bool EncodeHeader(const PacketHeader& header, std::span<uint8_t> out) {
  // The fields below take 1 + 1 + 2 + 2 + 2 + 4 + 4 = 16 bytes, so this one test covers all the
  // writes.
  if (out.size() < static_cast<size_t>(kHeaderSize)) return false;
  WireWriter writer(out);
  writer.PutU8(TypeByte(header.Type));
  writer.PutU8(header.Flags.bits());
  writer.PutU16(header.DataLen);
  writer.PutU16(header.ZipLen);
  writer.PutU16(header.OrgLen);
  writer.PutU32(header.Reserved);
  writer.PutU32(header.Checksum);
  return writer.ok();
}

std::array<uint8_t, kHeaderSize> EncodeHeader(const PacketHeader& header) {
  std::array<uint8_t, kHeaderSize> bytes{};
  EncodeHeader(header, bytes);  // cannot fall short: the array is a whole header
  return bytes;
}

std::optional<PacketHeader> DecodeHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < static_cast<size_t>(kHeaderSize)) return std::nullopt;
  WireReader reader(bytes);
  PacketHeader header;
  header.Type = PacketType{reader.GetU8()};
  header.Flags = PacketFlags(reader.GetU8());
  header.DataLen = reader.GetU16();
  header.ZipLen = reader.GetU16();
  header.OrgLen = reader.GetU16();
  header.Reserved = reader.GetU32();
  header.Checksum = reader.GetU32();
  return header;
}

PlainPacket MakePlainPacket(PacketType type, PacketFlags flags, size_t payload_size) {
  PlainPacket packet(kHeaderSize + payload_size, 0);
  PacketHeader header;
  header.Type = type;
  header.Flags = flags;
  EncodeHeader(header, packet);
  return packet;
}

PlainPacket MakePlainPacket(PacketType type, PacketFlags flags, std::span<const uint8_t> payload) {
  PlainPacket packet = MakePlainPacket(type, flags, 0);
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

}  // namespace veltra
