#pragma once
// Routing of every decoded packet from the master to the handler of its type.

#include <cstdint>
#include <span>

#include "log/logger.h"
#include "link/packet.h"

namespace veltra {

// A decoded packet: a copy of the received header and the plain payload
// (OrgLen bytes).
struct DecodedPacket {
  PacketHeader header;
  std::span<const uint8_t> payload;
};

// The handlers of the master's messages, one per packet type.
class PacketHandlers {
 public:
  virtual ~PacketHandlers() = default;
  virtual void ShowNotice(std::span<const uint8_t> text, PacketFlags flags) = 0;
  virtual void OnVersion(const DecodedPacket& packet) = 0;
  virtual void SetClock(const DecodedPacket& packet) = 0;
  virtual void OnAckReady() = 0;
  virtual void OnFileDir(const DecodedPacket& packet) = 0;
  virtual void OnUploadRequest(const DecodedPacket& packet) = 0;
  virtual void OnFileBegin(const DecodedPacket& packet) = 0;
  virtual void OnFileData(const DecodedPacket& packet) = 0;
  virtual void OnUploadDone(const DecodedPacket& packet) = 0;
  virtual void OnUploadStop(const DecodedPacket& packet) = 0;
  virtual void OnUploadWindow(const DecodedPacket& packet) = 0;
  virtual void OnUploadLimit(const DecodedPacket& packet) = 0;
};

// Hands the packet to its handler, or logs an unknown type.
void DispatchPacket(const PacketHeader& received, const DecodedPacket& packet, PacketHandlers& handlers,
                    Logger& log);

}  // namespace veltra
