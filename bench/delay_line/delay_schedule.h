#pragma once
// When a packet leaves the delay line. A direction of the line is a link of
// a set rate (optional) followed by a set one-way delay: a packet waits
// behind the ones before it until the link has sent them (token bucket one
// packet deep), then travels for the delay. Without a rate it only travels.
// Pure arithmetic on nanosecond instants, so that it can be tested without a
// clock or a device.

#include <cstdint>
#include <optional>

namespace veltra::bench {

struct ScheduleSettings {
  int64_t delay_ns = 0;
  // Bits a second on the link; 0: no rate limit.
  uint64_t rate_bits = 0;
  // With a rate: the most bytes that may wait for the link. A packet that
  // would go beyond is dropped, as a router's queue drops it.
  uint64_t backlog_limit_bytes = 0;
};

class DelaySchedule {
 public:
  explicit DelaySchedule(const ScheduleSettings& settings) : settings_(settings) {}

  // The instant a packet of that many bytes, arriving at now_ns, is to be
  // delivered; nothing when the rate's backlog drops it. Arrivals are given
  // in the order of their instants.
  [[nodiscard]] std::optional<int64_t> Admit(int64_t now_ns, uint64_t bytes);

  // Bytes that have arrived and not yet gone onto the link at now_ns.
  [[nodiscard]] uint64_t BacklogBytes(int64_t now_ns) const;

 private:
  [[nodiscard]] int64_t SendingTime(uint64_t bytes) const;

  ScheduleSettings settings_;
  // The instant the link has sent everything admitted so far.
  int64_t link_free_ns_ = 0;
};

}  // namespace veltra::bench
