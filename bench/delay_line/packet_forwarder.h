#pragma once
// One direction of the delay line: packets read from one TUN device, held
// until their DelaySchedule instant and written to the other, in order. The
// held packets are bounded only by a byte limit far above any round trip's
// worth, so the line drops nothing that its rate does not drop.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "bench/delay_line/delay_schedule.h"

namespace veltra::bench {

// The largest packet a TUN device hands over (its MTU may be set up to this).
inline constexpr size_t kMaxPacket = 65536;

struct ForwarderCounts {
  uint64_t packets = 0;
  uint64_t bytes = 0;
  uint64_t rate_drops = 0;   // the rate's backlog was full
  uint64_t held_drops = 0;   // the held bytes reached their limit
  uint64_t write_drops = 0;  // the outgoing device refused the packet
  uint64_t most_held_bytes = 0;
};

class PacketForwarder {
 public:
  PacketForwarder(int in_fd, int out_fd, const ScheduleSettings& settings, uint64_t held_limit_bytes)
      : in_fd_(in_fd), out_fd_(out_fd), schedule_(settings), held_limit_(held_limit_bytes) {}

  // Reads what the incoming device has (at most a burst, so that delivery
  // is never held up for long); false on a read error (errno tells).
  [[nodiscard]] bool ReadAvailable(int64_t now_ns);
  // Writes every held packet that is due at now_ns; false when the outgoing
  // device is full (wait for it to be writable).
  bool DeliverDue(int64_t now_ns);
  // The instant of the next delivery, or -1 with nothing held.
  [[nodiscard]] int64_t NextDue() const { return held_.empty() ? -1 : held_.front().due_ns; }

  [[nodiscard]] const ForwarderCounts& counts() const { return counts_; }
  [[nodiscard]] int in_fd() const { return in_fd_; }
  [[nodiscard]] int out_fd() const { return out_fd_; }

 private:
  struct Held {
    int64_t due_ns = 0;
    std::vector<uint8_t> bytes;
  };
  int in_fd_;
  int out_fd_;
  DelaySchedule schedule_;
  uint64_t held_limit_;
  uint64_t held_bytes_ = 0;
  std::deque<Held> held_;
  std::vector<uint8_t> scratch_ = std::vector<uint8_t>(kMaxPacket);
  ForwarderCounts counts_;
};

}  // namespace veltra::bench
