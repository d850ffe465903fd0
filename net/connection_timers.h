#pragma once
// The timers of a connection on the wrapping millisecond tick: the idle
// interval, counted from the last write, the receive time-out, counted from
// the last receipt, and the send stall, counted from the last write that took
// bytes while a write waits for room. Pure arithmetic on the "now" the caller gives, so
// that it is tested over any tick values without waiting.
//
// Differences of ticks stay right across the 2^32 wrap as long as a period
// stays below 2^31 ms (about 24 days).

#include <cstdint>
#include <optional>

namespace veltra {

class ConnectionTimers {
 public:
  // Milliseconds; 0 = the timer is off. Read afresh on every pass, since the
  // owner may change them while connected.
  struct Periods {
    uint32_t idle_interval = 0;
    uint32_t receive_timeout = 0;
  };

  // The timers that are due, each with the milliseconds since its start.
  struct Due {
    std::optional<uint32_t> idle;
    std::optional<uint32_t> receive_timeout;
    // A write has waited for room for the receive time-out without the peer
    // taking a byte: a peer that keeps talking but no longer reads.
    std::optional<uint32_t> send_stalled;
  };

  // A new connection: the receive time-out counts from now, and the idle
  // timer is due at once, so that the first pass runs OnIdle.
  void Start(uint32_t now, uint32_t idle_interval);
  void NoteWrite(uint32_t now) { last_write_ = now; }
  void NoteReceive(uint32_t now) { last_receive_ = now; }
  // The peer took bytes of a write.
  void NoteSendProgress(uint32_t now) { last_send_progress_ = now; }

  // The timers due at now; each one that is due starts again from now.
  // While reading is paused, the peer is held back by us: the receive
  // time-out counts from the moment reading goes on. send_waiting: a write
  // waits for room in the socket; while none waits, the stall cannot start.
  [[nodiscard]] Due TakeDue(uint32_t now, Periods periods, bool receive_paused, bool send_waiting = false);

  // The milliseconds until the first timer is due; nullopt when none runs.
  [[nodiscard]] std::optional<uint32_t> UntilNextDue(uint32_t now, Periods periods, bool send_waiting = false) const;

  // poll()'s time-out for a wait that ends when the next timer is due: -1
  // (no end) when none runs.
  [[nodiscard]] static int PollTimeout(std::optional<uint32_t> milliseconds);

 private:
  static std::optional<uint32_t> Remaining(uint32_t now, uint32_t since, uint32_t period);

  uint32_t last_write_ = 0;
  uint32_t last_receive_ = 0;
  uint32_t last_send_progress_ = 0;
};

}  // namespace veltra
