#pragma once
// The pace of uploads: the master sets the largest upload packet and the
// speed, the send thread sends one chunk per pass, and its passes follow one
// another passInterval milliseconds apart.
//
// Threads: the window thread sets the rate (PKT_UPLOAD_LIMIT); the send thread
// reads it once per pass. Each value is read and written whole; a stale value
// for one pass is harmless.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/packet.h"
#include "transfer/file_messages.h"

namespace veltra {

inline constexpr int32_t kDefaultMaxIPUpPktSize = 4096;
inline constexpr int32_t kDefaultMaxIPUpSpeed = 64000;  // bits per second
inline constexpr uint32_t kDefaultPassInterval = 200;   // until the master's first limit
// A packet must carry at least one byte of file data and fit the link.
inline constexpr int32_t kMinIPUpPktSize = kFileDataPacketOverhead + 1;  // 23
inline constexpr int32_t kMaxIPUpPktSize = MAX_PACKET;                  // 4096
// Passes never follow each other closer than this, whatever the speed.
inline constexpr uint32_t kMinPassInterval = 1;

class UploadRate {
 public:
  int32_t MaxIPUpPktSize() const { return max_packet_.load(); }
  int32_t MaxIPUpSpeed() const { return max_speed_.load(); }
  // Milliseconds from one pass of the send thread to the next.
  uint32_t PassInterval() const { return pass_interval_.load(); }
  // File bytes per chunk: the packet less the data packet's header.
  size_t ChunkSize() const { return static_cast<size_t>(MaxIPUpPktSize() - kFileDataPacketOverhead); }

  // False, and the value kept, outside kMinIPUpPktSize..kMaxIPUpPktSize.
  bool SetMaxIPUpPktSize(int64_t bytes);
  // False, and the value kept, when not positive.
  bool SetMaxIPUpSpeed(int64_t bitsPerSecond);
  // passInterval = MaxIPUpPktSize x 8000 / MaxIPUpSpeed, at least kMinPassInterval.
  void RecomputePassInterval();

 private:
  std::atomic<int32_t> max_packet_{kDefaultMaxIPUpPktSize};
  std::atomic<int32_t> max_speed_{kDefaultMaxIPUpSpeed};
  std::atomic<uint32_t> pass_interval_{kDefaultPassInterval};
};

// The value of a decimal text as the master writes it: leading blanks
// skipped, reading stops at the first non-digit, no digits give 0. Values too
// large for 32 bits come out as INT64 values above them, never wrapped.
int64_t ReadDecimal(std::string_view text);

// When the send thread's next pass is due. Passes are kept on a grid of
// deadlines passInterval apart, so the time a pass takes does not lengthen
// the interval; a pass that starts late keeps the grid, but one that falls
// more than an interval behind (the link was down, the machine slept) starts
// a new grid from now rather than sending a burst of chunks to catch up.
// Used by the send thread only.
class PassScheduler {
 public:
  explicit PassScheduler(const UploadRate& rate) : rate_(rate) {}

  // now: the tick count (milliseconds, wrapping at 2^32). Milliseconds to
  // sleep before the next pass; moves the deadline on by one interval.
  uint32_t WaitBefore(uint32_t now);

 private:
  const UploadRate& rate_;
  bool started_ = false;
  uint32_t deadline_ = 0;
};

}  // namespace veltra
