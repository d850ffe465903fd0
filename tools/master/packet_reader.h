#pragma once
// Cuts the byte stream of one connection into whole packets: a 16-byte header
// and the DataLen payload bytes it announces. A header announcing more than
// 4080 payload bytes is refused before any of its payload is read; the
// connection cannot be resynchronised after that, so the refusal sticks.

#include <array>
#include <cstdint>
#include <span>

#include "link/packet.h"

namespace veltra {

class PacketReader {
 public:
  enum class Result {
    NeedMore,  // input is used up; the packet so far is kept for the next call
    Packet,    // a whole packet is ready in packet()
    TooLong,   // DataLen above kMaxPayload: the connection must be closed
  };

  // Moves bytes from the front of input into the packet being assembled,
  // never past that packet's end, and advances input over them.
  Result Take(std::span<const uint8_t>& input);

  // After Packet: the whole packet, valid (and writable, for the codec's
  // in-place deciphering) until the next Take.
  std::span<uint8_t> packet() { return std::span(buffer_).first(count_); }
  // After Packet or TooLong: the packet's header.
  PacketHeader header() const { return *DecodeHeader(buffer_); }

 private:
  size_t Wanted() const;

  std::array<uint8_t, MAX_PACKET> buffer_{};
  size_t count_ = 0;
  bool complete_ = false;
  bool too_long_ = false;
};

}  // namespace veltra
