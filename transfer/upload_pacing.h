#pragma once
// The pace of uploads: the master sets the largest upload packet and the
// speed, the send thread sends one chunk per pass, and its passes follow one
// another passInterval milliseconds apart. When the speed would space chunks
// further apart than kMaxPassInterval, the passes keep to that bound and
// only one pass in PassesPerChunk() carries a chunk.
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

inline constexpr int32_t kDefaultMaxPacketSize = 4096;
inline constexpr int32_t kDefaultMaxSpeed = 64000;  // bits per second
inline constexpr uint32_t kDefaultPassInterval = 200;   // until the master's first limit
// A packet must carry at least one byte of file data and fit the link.
inline constexpr int32_t kMinPacketSize = kFileDataPacketOverhead + 1;  // 23
inline constexpr int32_t kMaxPacketSize = MAX_PACKET;                  // 4096
// Passes never follow each other closer than this, whatever the speed.
inline constexpr uint32_t kMinPassInterval = 1;
// Nor further apart than this. The pass also scans the send folder, watches
// the download and asks for the next file, so it has to turn about once a
// second however slow the master wants the upload (MaxIPUpSpeed 1 would
// otherwise put nine hours between passes). A second is the spacing of full
// packets at 32 kbit/s, half the default speed, so ordinary rates never reach it.
inline constexpr uint32_t kMaxPassInterval = 1000;

// Whether the upload sends its next chunk in this pass.
enum class ChunkTurn { Due, Skipped };

class UploadRate {
 public:
  int32_t MaxPacketSize() const { return max_packet_.load(); }
  int32_t MaxSpeed() const { return max_speed_.load(); }
  // Milliseconds from one pass of the send thread to the next.
  uint32_t PassInterval() const { return pass_interval_.load(); }
  // One pass in this many sends an upload chunk; 1 unless the speed spaces
  // chunks further apart than kMaxPassInterval.
  uint32_t PassesPerChunk() const { return passes_per_chunk_.load(); }
  // File bytes per chunk: the packet less the data packet's header.
  size_t ChunkSize() const { return static_cast<size_t>(MaxPacketSize() - kFileDataPacketOverhead); }

  // False, and the value kept, outside kMinPacketSize..kMaxPacketSize.
  bool SetMaxPacketSize(int64_t bytes);
  // False, and the value kept, when not positive.
  bool SetMaxSpeed(int64_t bits_per_second);
  // The chunk spacing MaxIPUpPktSize x 8000 / MaxIPUpSpeed ms, at least
  // kMinPassInterval, becomes the pass interval. A spacing beyond
  // kMaxPassInterval is cut into the fewest passes of at most that bound,
  // rounded up, so that the chunks never come closer than the spacing: the
  // upload stays within the master's limit.
  void RecomputePassInterval();

 private:
  std::atomic<int32_t> max_packet_{kDefaultMaxPacketSize};
  std::atomic<int32_t> max_speed_{kDefaultMaxSpeed};
  std::atomic<uint32_t> pass_interval_{kDefaultPassInterval};
  std::atomic<uint32_t> passes_per_chunk_{1};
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
  // wait before the next pass; moves the deadline on by one interval and
  // decides whether that pass carries a chunk (the first pass does).
  uint32_t WaitBefore(uint32_t now);
  // The chunk turn of the pass that the last WaitBefore scheduled.
  ChunkTurn ThisPass() const { return this_pass_; }

 private:
  void TakeChunkTurn();

  const UploadRate& rate_;
  bool started_ = false;
  uint32_t deadline_ = 0;
  uint32_t passes_since_chunk_ = 0;
  ChunkTurn this_pass_ = ChunkTurn::Due;
};

}  // namespace veltra
