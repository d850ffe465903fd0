#include "bench/delay_line/delay_schedule.h"

#include <algorithm>
#include <cmath>

namespace veltra::bench {

int64_t DelaySchedule::SendingTime(uint64_t bytes) const {
  // In double: exact to the nanosecond for any packet, where 64-bit integer
  // products of bytes and 8e9 could overflow.
  return std::llround(static_cast<double>(bytes) * 8e9 / static_cast<double>(settings_.rate_bits));
}

uint64_t DelaySchedule::BacklogBytes(int64_t now_ns) const {
  if (settings_.rate_bits == 0 || link_free_ns_ <= now_ns) return 0;
  const auto waiting_ns = static_cast<double>(link_free_ns_ - now_ns);
  return static_cast<uint64_t>(std::llround(waiting_ns * static_cast<double>(settings_.rate_bits) / 8e9));
}

std::optional<int64_t> DelaySchedule::Admit(int64_t now_ns, uint64_t bytes) {
  if (settings_.rate_bits == 0) return now_ns + settings_.delay_ns;
  // An idle link always takes the packet, however small the limit.
  if (link_free_ns_ > now_ns && BacklogBytes(now_ns) + bytes > settings_.backlog_limit_bytes) {
    return std::nullopt;
  }
  link_free_ns_ = std::max(link_free_ns_, now_ns) + SendingTime(bytes);
  return link_free_ns_ + settings_.delay_ns;
}

}  // namespace veltra::bench
