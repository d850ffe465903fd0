#pragma once
// The payloads of the file messages (PKT_FILE_REQUEST, PKT_FILE_BEGIN,
// PKT_FILE_DATA, PKT_FILE_DONE) in both directions, and the packets the
// station builds from them, ready for SendPacket.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/packet.h"

namespace veltra {

inline constexpr int kFileRequestSize = 74;
inline constexpr int kFileRequestPacketSize = kHeaderSize + kFileRequestSize;  // 90
inline constexpr int kFileBeginSize = 3;
inline constexpr int kFileBeginPacketSize = kHeaderSize + kFileBeginSize;  // 19
inline constexpr int kFileDataHeaderSize = 6;
inline constexpr int kFileDataPacketOverhead = kHeaderSize + kFileDataHeaderSize;  // 22
inline constexpr int kFileIdSize = 2;
inline constexpr int kFileDonePacketSize = kHeaderSize + kFileIdSize;  // 18

static_assert(MinPayload(PKT_FILE_REQUEST) == kFileRequestSize);
static_assert(MinPayload(PKT_FILE_BEGIN) == kFileBeginSize);
static_assert(MinPayload(PKT_FILE_DATA) == kFileDataHeaderSize);
static_assert(MinPayload(PKT_FILE_DONE) == kFileIdSize && MinPayload(PKT_UPLOAD_STOP) == kFileIdSize);

// FileRequest::id of a request of an old file by name and date.
inline constexpr uint16_t kOldFileRequestId = 0xFFFF;

using FileRequestPacket = std::array<uint8_t, kFileRequestPacketSize>;

struct FileRequest {
  uint16_t id = 0;
  uint32_t date = 0;  // old-file requests: yyyymmdd; zero otherwise
  std::string name;   // GBK, at most 63 bytes (longer is cut)
  uint32_t offset = 0;
};

struct FileBegin {
  uint16_t id = 0;
  uint8_t present = 0;  // 0: the file does not exist
};

struct FileData {
  uint16_t id = 0;
  uint32_t offset = 0;
  std::span<const uint8_t> data;
};

// Nothing when the payload is shorter than the message.
std::optional<FileRequest> ReadFileRequest(std::span<const uint8_t> payload);
std::optional<FileBegin> ReadFileBegin(std::span<const uint8_t> payload);
std::optional<FileData> ReadFileData(std::span<const uint8_t> payload);
std::optional<uint16_t> ReadFileId(std::span<const uint8_t> payload);

// Whole packets: header with Type and Flags 0x84, the other header fields
// zero (SendPacket fills them), then the payload.
FileRequestPacket BuildFileRequestPacket(const FileRequest& request);
std::array<uint8_t, kFileBeginPacketSize> BuildFileBeginPacket(const FileBegin& begin);
std::array<uint8_t, kFileDonePacketSize> BuildFileDonePacket(uint16_t id);
// A data packet with the given flags (22 + data bytes).
std::vector<uint8_t> BuildFileDataPacket(uint16_t id, uint32_t offset, std::span<const uint8_t> data,
                                         PacketFlags flags);
// The same packet written into out, for a sender that keeps one buffer for
// all its chunks: the packet's length, or 0 when out is too small for it.
[[nodiscard]] size_t WriteFileDataPacket(std::span<uint8_t> out, uint16_t id, uint32_t offset, std::span<const uint8_t> data,
                           PacketFlags flags);

// The request carried by a whole request packet (as PendingAction holds it).
std::optional<FileRequest> ReadFileRequestPacket(std::span<const uint8_t> packet);

}  // namespace veltra
