#pragma once
// Cuts the master's byte stream into packets: a header, then the DataLen
// payload bytes it announces, assembled across as many reads as it takes.
// Idle packets are consumed here, a quit ends the connection, every other
// packet is decoded and dispatched.

#include <array>
#include <atomic>
#include <cstdint>

#include "log/logger.h"
#include "link/packet.h"
#include "link/packet_codec.h"
#include "link/packet_dispatch.h"
#include "link/repeat_limited_log.h"
#include "net/socket_error_codes.h"

namespace veltra {

// Where received bytes come from: the link's receive buffer.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Takes up to length bytes; 0 when nothing is buffered.
  virtual unsigned Read(void* buffer, unsigned length) = 0;
};

// What the link must do once the buffered bytes have been handled.
enum class ReceiveResult {
  AllTaken,        // every buffered byte has been taken
  DropConnection,  // the reason is already logged
};

class PacketReceiver {
 public:
  PacketReceiver(PacketCodec& codec, Logger& log) : codec_(codec), log_(log), faults_(log, codec.clock()) {}

  // Loop thread. error: the link's receive error (None: bytes are waiting).
  [[nodiscard]] ReceiveResult DealReceive(SocketError error, ByteSource& source, const PacketRoute& route);

  // Any thread: the next DealReceive forgets the partial packet it holds.
  // Called when a new connection begins, whose bytes must not be taken for
  // the rest of an old packet.
  void Reset() { reset_requested_ = true; }

 private:
  void DispatchComplete(const PacketRoute& route);

  PacketCodec& codec_;
  Logger& log_;
  // Faults of the master's bytes that cost only their packet (bad packets,
  // unknown types): a master sending garbage would otherwise write a line per
  // packet. A fault that ends the connection goes to log_ whole.
  RepeatLimitedLog faults_;
  // The connection was dropped for an overlong header: its later bytes are
  // not read until the next connection.
  bool dropped_ = false;
  // The packet being assembled, its first 16 bytes the header, and how many
  // of its bytes have come. Loop thread only.
  std::array<uint8_t, MAX_PACKET> buffer_{};
  uint32_t held_ = 0;
  std::atomic<bool> reset_requested_{false};
};

}  // namespace veltra
