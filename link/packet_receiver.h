#pragma once
// Cuts the master's byte stream into packets: a header, then the DataLen
// payload bytes it announces, assembled across as many reads as it takes.
// Idle packets are consumed here, a quit ends the connection, every other
// packet is decoded and dispatched.

#include <array>
#include <atomic>
#include <cstdint>

#include "config/event_log.h"
#include "link/packet.h"
#include "link/packet_codec.h"
#include "link/packet_dispatch.h"

namespace veltra {

// Where received bytes come from: the link's receive buffer.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Takes up to length bytes; 0 when nothing is buffered.
  virtual unsigned Read(void* buffer, unsigned length) = 0;
};

class PacketReceiver {
 public:
  PacketReceiver(PacketCodec& codec, EventLog& log) : codec_(codec), log_(log) {}

  // Window thread. error: the link's receive error (0: bytes are waiting).
  // 0 when every buffered byte has been taken, -1 when the connection must be
  // dropped.
  int DealReceive(int error, ByteSource& source, PacketHandlers& handlers);

  // Forgets a partial packet; called when a connection begins or ends, when
  // no byte of it is left to read.
  void Reset() { ReceiveCount = 0; }

 private:
  int DispatchComplete(PacketHandlers& handlers);

  PacketCodec& codec_;
  EventLog& log_;
  // The packet being assembled; its first 16 bytes are the header.
  std::array<uint8_t, MAX_PACKET> ReceiveBuffer{};
  std::atomic<uint32_t> ReceiveCount{0};
};

}  // namespace veltra
