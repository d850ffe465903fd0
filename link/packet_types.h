#pragma once
// The link's packet types, one row each: the number on the wire, the name
// the logs give it, the fewest payload bytes a handler takes, and the
// handler the station gives it. The same number names the same message in
// both directions; the station and the master read the one table.

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace veltra {

// A received header may carry any other number: the type holds it unchanged
// and the dispatch drops it as unknown.
enum class PacketType : uint8_t {
  PKT_IDLE = 1,
  PKT_QUIT = 2,
  PKT_NOTICE = 3,
  PKT_LINK = 11,
  PKT_TIME = 21,
  PKT_ACK_READY = 23,
  PKT_FILE_DIR = 51,
  PKT_FILE_REQUEST = 52,
  PKT_FILE_BEGIN = 53,
  PKT_FILE_DATA = 54,
  PKT_FILE_DONE = 55,
  PKT_UPLOAD_STOP = 56,
  PKT_UPLOAD_WINDOW = 66,
  PKT_UPLOAD_LIMIT = 71,
};
// The wire names read as they do in the master's logs and README.
using enum PacketType;

// The type's number as it travels and as the logs print it.
[[nodiscard]] constexpr uint8_t TypeByte(PacketType type) { return static_cast<uint8_t>(type); }

struct DecodedPacket;

// The handlers of the master's messages, one per packet type. Each does
// nothing unless overridden: a part of the station overrides the types it
// handles, and every packet is offered to every part.
class PacketHandlers {
 public:
  virtual ~PacketHandlers() = default;
  virtual void ShowNotice(const DecodedPacket& /*packet*/) {}
  virtual void OnVersion(const DecodedPacket& /*packet*/) {}
  virtual void SetClock(const DecodedPacket& /*packet*/) {}
  virtual void OnAckReady(const DecodedPacket& /*packet*/) {}
  virtual void OnFileDir(const DecodedPacket& /*packet*/) {}
  virtual void OnUploadRequest(const DecodedPacket& /*packet*/) {}
  virtual void OnFileBegin(const DecodedPacket& /*packet*/) {}
  virtual void OnFileData(const DecodedPacket& /*packet*/) {}
  virtual void OnUploadDone(const DecodedPacket& /*packet*/) {}
  virtual void OnUploadStop(const DecodedPacket& /*packet*/) {}
  virtual void OnUploadWindow(const DecodedPacket& /*packet*/) {}
  virtual void OnUploadLimit(const DecodedPacket& /*packet*/) {}
};

using PacketHandler = void (PacketHandlers::*)(const DecodedPacket&);

struct PacketTypeRow {
  PacketType type;
  const char* name;
  // A shorter payload is dropped before any handler sees it, with a log line.
  size_t min_payload;
  // The station's handler; none: the receiver consumes the type itself (a
  // keep-alive, a quit) and never dispatches it.
  PacketHandler handler;
  // The packet brings file work that should not wait for the send thread's
  // next pass.
  bool wakes_file_work;
};

inline constexpr PacketTypeRow kPacketTypes[] = {
    {PKT_IDLE, "PKT_IDLE", 0, nullptr, false},
    {PKT_QUIT, "PKT_QUIT", 0, nullptr, false},
    {PKT_NOTICE, "PKT_NOTICE", 0, &PacketHandlers::ShowNotice, false},
    {PKT_LINK, "PKT_LINK", 0, &PacketHandlers::OnVersion, false},
    {PKT_TIME, "PKT_TIME", 0, &PacketHandlers::SetClock, false},
    {PKT_ACK_READY, "PKT_ACK_READY", 0, &PacketHandlers::OnAckReady, true},
    {PKT_FILE_DIR, "PKT_FILE_DIR", 0, &PacketHandlers::OnFileDir, true},
    {PKT_FILE_REQUEST, "PKT_FILE_REQUEST", 74, &PacketHandlers::OnUploadRequest, true},
    {PKT_FILE_BEGIN, "PKT_FILE_BEGIN", 3, &PacketHandlers::OnFileBegin, false},
    {PKT_FILE_DATA, "PKT_FILE_DATA", 6, &PacketHandlers::OnFileData, false},
    {PKT_FILE_DONE, "PKT_FILE_DONE", 2, &PacketHandlers::OnUploadDone, false},
    {PKT_UPLOAD_STOP, "PKT_UPLOAD_STOP", 2, &PacketHandlers::OnUploadStop, false},
    {PKT_UPLOAD_WINDOW, "PKT_UPLOAD_WINDOW", 76, &PacketHandlers::OnUploadWindow, false},
    {PKT_UPLOAD_LIMIT, "PKT_UPLOAD_LIMIT", 24, &PacketHandlers::OnUploadLimit, false},
};

// The index of the type's row; the number of rows for a number without one.
// (The lookups go by index, not by a row's address: GCC's UBSan
// instrumentation makes comparing an address with nullptr no constant
// expression, and the payload sizes are checked at compile time.)
[[nodiscard]] constexpr size_t PacketTypeIndex(PacketType type) {
  size_t index = 0;
  while (index < std::size(kPacketTypes) && kPacketTypes[index].type != type) ++index;
  return index;
}

// The type's row; nothing for a number without one.
[[nodiscard]] constexpr const PacketTypeRow* FindPacketType(PacketType type) {
  const size_t index = PacketTypeIndex(type);
  return index < std::size(kPacketTypes) ? &kPacketTypes[index] : nullptr;
}

// "PKT_LINK" and the like; "unknown" for a type without a row.
[[nodiscard]] constexpr const char* PacketTypeName(PacketType type) {
  const size_t index = PacketTypeIndex(type);
  return index < std::size(kPacketTypes) ? kPacketTypes[index].name : "unknown";
}

[[nodiscard]] constexpr size_t MinPayload(PacketType type) {
  const size_t index = PacketTypeIndex(type);
  return index < std::size(kPacketTypes) ? kPacketTypes[index].min_payload : 0;
}

}  // namespace veltra
