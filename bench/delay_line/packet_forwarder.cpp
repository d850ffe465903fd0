#include "bench/delay_line/packet_forwarder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace veltra::bench {
namespace {

// Packets read in one go before due deliveries are looked at again.
constexpr int kReadBurst = 64;

}  // namespace

bool PacketForwarder::ReadAvailable(int64_t now_ns) {
  for (int i = 0; i < kReadBurst; ++i) {
    const ssize_t n = ::read(in_fd_, scratch_.data(), scratch_.size());
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return true;
    const auto length = static_cast<size_t>(n);
    if (held_bytes_ + length > held_limit_) {
      ++counts_.held_drops;
      continue;
    }
    const std::optional<int64_t> due = schedule_.Admit(now_ns, length);
    if (!due) {
      ++counts_.rate_drops;
      continue;
    }
    // A copy of the packet's own size: held packets may number tens of
    // thousands on a long line.
    held_.push_back({*due, std::vector<uint8_t>(scratch_.begin(), scratch_.begin() + n)});
    held_bytes_ += length;
    counts_.most_held_bytes = std::max(counts_.most_held_bytes, held_bytes_);
  }
  return true;
}

bool PacketForwarder::DeliverDue(int64_t now_ns) {
  while (!held_.empty() && held_.front().due_ns <= now_ns) {
    Held& packet = held_.front();
    const ssize_t n = ::write(out_fd_, packet.bytes.data(), packet.bytes.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (n < 0) {
      ++counts_.write_drops;
    } else {
      ++counts_.packets;
      counts_.bytes += packet.bytes.size();
    }
    held_bytes_ -= packet.bytes.size();
    held_.pop_front();
  }
  return true;
}

}  // namespace veltra::bench
