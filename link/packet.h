#pragma once
// The link packet: a 16-byte little-endian header followed by its payload,
// MAX_PACKET bytes at most, written back to back into the link's stream.
// The structs below document the wire layout and pin it with static_asserts;
// code reads and writes the bytes through EncodeHeader / DecodeHeader and
// never casts received bytes to a struct.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "link/packet_types.h"
#include "platform/bit_flags.h"

namespace veltra {

inline constexpr int MAX_PACKET = 4096;
inline constexpr int kHeaderSize = 16;
inline constexpr int kMaxPayload = MAX_PACKET - kHeaderSize;  // 4080, on the wire and decoded

// Flag bits of PacketHeader::Flags; bits 4 to 6 are never set and never read.
using PacketFlags = BitFlags<struct PacketFlagBits>;

inline constexpr PacketFlags PF_COMPRESS{0x01};  // payload is zlib-compressed
inline constexpr PacketFlags PF_ENCRYPT{0x02};   // payload is padded to 8 and enciphered
inline constexpr PacketFlags PF_CHECKSUM{0x04};  // receiver verifies Checksum
inline constexpr PacketFlags PF_MSGBOX{0x08};    // a notice to show in a message box
inline constexpr PacketFlags PF_LAST{0x80};      // last (or only) packet of a message

// The flags of every one-packet message but the keep-alive, both ways.
inline constexpr PacketFlags kSinglePacketFlags = PF_LAST | PF_CHECKSUM;

#pragma pack(push, 1)
struct PacketHeader {
  PacketType Type{};
  PacketFlags Flags;
  uint16_t DataLen = 0;   // payload bytes on the link: compressed and padded
  uint16_t ZipLen = 0;    // after compression, before padding (OrgLen if not compressed)
  uint16_t OrgLen = 0;    // before any transformation
  uint32_t Reserved = 0;  // never read
  uint32_t Checksum = 0;  // Adler-32 of the DataLen bytes as they travel
};

struct LinkPacket {
  PacketHeader Header;
  uint8_t Data[kMaxPayload];
};

// Payload of the station's PKT_LINK announcement.
struct LinkPayload {
  uint32_t Version;
  char StationNo[16];  // GBK, zero-terminated
  char Password[18];   // GBK, zero-terminated; the last byte is always 0
  uint8_t Reserved1;
  uint8_t UsrType;
  uint8_t LineType;  // 1 ground, 2 satellite
  uint8_t Reserved2[12];
};
#pragma pack(pop)

static_assert(sizeof(PacketType) == 1 && sizeof(PacketFlags) == 1);
static_assert(sizeof(PacketHeader) == kHeaderSize);
static_assert(offsetof(PacketHeader, Type) == 0);
static_assert(offsetof(PacketHeader, Flags) == 1);
static_assert(offsetof(PacketHeader, DataLen) == 2);
static_assert(offsetof(PacketHeader, ZipLen) == 4);
static_assert(offsetof(PacketHeader, OrgLen) == 6);
static_assert(offsetof(PacketHeader, Reserved) == 8);
static_assert(offsetof(PacketHeader, Checksum) == 12);
static_assert(sizeof(LinkPacket) == MAX_PACKET);

inline constexpr int kLinkPayloadSize = 53;
inline constexpr int kLinkPacketSize = kHeaderSize + kLinkPayloadSize;  // 69
static_assert(sizeof(LinkPayload) == kLinkPayloadSize);
static_assert(offsetof(LinkPayload, StationNo) == 4);
static_assert(offsetof(LinkPayload, Password) == 20);
static_assert(offsetof(LinkPayload, Reserved1) == 38);
static_assert(offsetof(LinkPayload, UsrType) == 39);
static_assert(offsetof(LinkPayload, LineType) == 40);
static_assert(offsetof(LinkPayload, Reserved2) == 41);

// Writes the 16 header bytes; false (nothing written) when out is shorter.
bool EncodeHeader(const PacketHeader& header, std::span<uint8_t> out);
// The 16 header bytes, for a packet built in place.
[[nodiscard]] std::array<uint8_t, kHeaderSize> EncodeHeader(const PacketHeader& header);
// Reads the 16 header bytes; nothing when bytes is shorter.
std::optional<PacketHeader> DecodeHeader(std::span<const uint8_t> bytes);

// A plain packet as SendPacket takes it: the header with Type and Flags (its
// other fields zero), then the payload.
using PlainPacket = std::vector<uint8_t>;
// One with payload_size zero bytes of payload, for the builder to fill.
[[nodiscard]] PlainPacket MakePlainPacket(PacketType type, PacketFlags flags, size_t payload_size);
// One holding the payload.
[[nodiscard]] PlainPacket MakePlainPacket(PacketType type, PacketFlags flags, std::span<const uint8_t> payload);

}  // namespace veltra
