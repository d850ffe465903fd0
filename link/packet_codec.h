#pragma once
// Sending and decoding link packets: compression, the packet cipher and the
// Adler-32 checksum on the way out, the same undone on the way in.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "log/logger.h"
#include "link/cipher_table.h"
#include "link/packet.h"
#include "platform/clock.h"
#include "platform/stop_signal.h"

namespace veltra {

// What became of a received packet.
enum class DecodeResult {
  Decoded,
  Dropped,  // the reason is already logged
};

// Where finished packets go: the link's send queue.
class PacketSink {
 public:
  virtual ~PacketSink() = default;
  // Queues the whole packet at once, so packets of different threads never
  // interleave. False while the queue is full.
  virtual bool Send(const void* data, int length) = 0;
  // The link is up (LinkState 1).
  virtual bool IsLinkUp() const = 0;
  // The queue would take a packet now.
  virtual bool HasRoom() { return true; }
  // Queues the whole packet even while the queue is full; a sink without a
  // limit takes it as Send does.
  virtual bool SendPastLimit(const void* data, int length) { return Send(data, length); }
};

// How a wait for room in the link's queue ended.
enum class RoomWait {
  Room,
  LinkDown,
  Stopped,
};

// Holds only references and keeps no state between calls: SendPacket may be
// called from any thread, DecodePacket from the loop thread. The cipher
// table (and the stop, when given) must outlive the codec and the table must
// not change while it is in use.
class PacketCodec {
 public:
  // stop: ends a sender's wait for room in the link's queue; without one
  // the wait ends only when the link goes down.
  PacketCodec(PacketSink& sink, Clock& clock, Logger& log, const CipherTable& table,
              const StopSignal* stop = nullptr);

  // packet: a header whose Type and Flags the caller has set, followed by the
  // plain payload; length: header plus payload, 16 to MAX_PACKET bytes. The
  // other header fields are computed here; the caller's bytes are not changed.
  // While the link's queue is full it waits for the queue to drain (NoteRoom),
  // unless no_wait is set, the link is down or the stop is requested. True when the packet
  // was handed to the link; a refusal of the link is not logged here, the
  // callers log it.
  [[nodiscard]] bool SendPacket(const void* packet, int length, bool no_wait);
  // SendPacket waiting for room, for a packet that holds a secret: the
  // encoded copy made here is wiped once the link's queue has its own (which
  // it wipes once written). The caller wipes its packet.
  [[nodiscard]] bool SendSecretPacket(const void* packet, int length);
  // The same as SendPacket, but handed to the link even while its queue is
  // full: for a small packet that must never wait and never be lost to a
  // full queue.
  [[nodiscard]] bool SendPacketPastLimit(const void* packet, int length);

  // Waits, in the same way, until the link's queue would take a packet.
  // For a sender that must not wait inside SendPacket (one that holds a lock
  // other threads need): it waits here first, holding nothing, then sends
  // without waiting.
  [[nodiscard]] RoomWait WaitForRoom();

  // received: one whole packet as read from the link (header and DataLen
  // payload bytes; anything after them is ignored). Its payload may be
  // deciphered in place. Writes the OrgLen plain bytes to out, which holds
  // capacity bytes.
  [[nodiscard]] DecodeResult DecodePacket(std::span<uint8_t> received, uint8_t* out, int capacity);
  // The same, with the reason of a dropped packet written to report instead
  // of the codec's log.
  [[nodiscard]] DecodeResult DecodePacket(std::span<uint8_t> received, uint8_t* out, int capacity, Logger& report);

  // Any thread: the link's queue has room, or the link has gone down; a
  // sender waiting for room looks again.
  void NoteRoom() { room_.Notify(); }

  Logger& log() { return log_; }
  Clock& clock() { return clock_; }

 private:
  // The packet as it travels into buffer; its length, or nothing when it
  // cannot be sent (logged).
  std::optional<int> Encode(const void* packet, int length, std::array<uint8_t, MAX_PACKET>& buffer);
  bool CompressPayload(PacketHeader& header, std::span<uint8_t> payload);
  bool EncipherPayload(PacketHeader& header, std::span<uint8_t> payload);
  bool HandToLink(const uint8_t* packet, int length, bool no_wait);
  [[nodiscard]] WaitEnd AwaitRoom();

  static bool ChecksumMatches(const PacketHeader& header, std::span<const uint8_t> payload, Logger& report);
  static bool LengthsFit(const PacketHeader& header, int capacity, Logger& report);
  bool DecipherPayload(const PacketHeader& header, std::span<uint8_t> payload, Logger& report);
  static DecodeResult Decompress(const PacketHeader& header, std::span<const uint8_t> payload, uint8_t* out,
                                 int capacity, Logger& report);

  PacketSink& sink_;
  Clock& clock_;
  Logger& log_;
  const CipherTable& table_;
  const StopSignal& stop_;
  // Rung by NoteRoom; a wait on it also ends at the stop.
  WakeSignal room_{stop_};
};

// A sender waiting for room is woken by every drain that leaves room (not
// only at the low-water mark, which would let the queue run half empty). It
// looks again after this long all the same: a ring taken by another waiting
// sender, or a sink that never rings, costs this much at most.
inline constexpr std::chrono::milliseconds kFullQueueRecheck{20};

// Packets of this type are never deciphered, whatever their flags say.
inline constexpr PacketType kNeverDecipheredType{61};

}  // namespace veltra
