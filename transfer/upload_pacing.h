#pragma once
// The pace of uploads: the master sets the largest upload packet and the
// speed; the send thread spends a byte budget that grows at that speed
// (UploadBudget), and its passes come at least every kMaxPassInterval.
//
// Threads: the loop thread sets the rate (PKT_UPLOAD_LIMIT); the send thread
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

// Above this speed the link's deflate (a few tens of MB/s on one core) is
// slower than what the master allows, so compressing would cut the upload
// below its limit instead of saving time: the chunks go plain, as the packet
// flags allow packet by packet. At and below it deflate keeps up and saves
// the narrow line's bytes.
inline constexpr int64_t kMaxCompressedUploadSpeed = 100000000;  // bits per second
// The fastest pace the budget keeps (100 Gbit/s, beyond any line the station
// runs on): a master that allows more lifts the limit in effect, and the
// budget's arithmetic stays far from overflowing.
inline constexpr int64_t kFastestPace = 100000000000;  // bits per second

// Whether the upload sends its next chunk in this pass.
enum class ChunkTurn { Due, Skipped };

class UploadRate {
 public:
  int32_t MaxPacketSize() const { return max_packet_.load(); }
  int64_t MaxSpeed() const { return max_speed_.load(); }
  // Bits per second the budget grows by: MaxSpeed once the master has set a
  // limit, before that a full packet every kDefaultPassInterval.
  int64_t PaceBitsPerSecond() const { return pace_.load(); }
  // Milliseconds from one pass of the send thread to the next.
  uint32_t PassInterval() const { return pass_interval_.load(); }
  // One pass in this many sends an upload chunk; 1 unless the speed spaces
  // chunks further apart than kMaxPassInterval.
  uint32_t PassesPerChunk() const { return passes_per_chunk_.load(); }
  // File bytes per chunk: the packet less the data packet's header.
  size_t ChunkSize() const { return static_cast<size_t>(MaxPacketSize() - kFileDataPacketOverhead); }
  // Whether file data is offered to the link's deflate at this speed.
  bool CompressesFileData() const;

  // False, and the value kept, outside kMinPacketSize..kMaxPacketSize.
  bool SetMaxPacketSize(int64_t bytes);
  // False, and the value kept, when not positive; a speed above
  // kFastestPace is taken as kFastestPace.
  bool SetMaxSpeed(int64_t bits_per_second);
  // The chunk spacing MaxIPUpPktSize x 8000 / MaxIPUpSpeed ms, at least
  // kMinPassInterval, becomes the pass interval. A spacing beyond
  // kMaxPassInterval is cut into the fewest passes of at most that bound,
  // rounded up, so that the chunks never come closer than the spacing: the
  // upload stays within the master's limit.
  void RecomputePassInterval();

 private:
  std::atomic<int32_t> max_packet_{kDefaultMaxPacketSize};
  std::atomic<int64_t> max_speed_{kDefaultMaxSpeed};
  std::atomic<uint32_t> pass_interval_{kDefaultPassInterval};
  std::atomic<uint32_t> passes_per_chunk_{1};
  std::atomic<int64_t> pace_{int64_t{kDefaultMaxPacketSize} * 8 * 1000 / kDefaultPassInterval};
};

// The value of a decimal text as the master writes it: leading blanks
// skipped, reading stops at the first non-digit, no digits give 0. Values too
// large for 32 bits come out as INT64 values above them, never wrapped.
int64_t ReadDecimal(std::string_view text);

// The upload's pace by a byte budget. The budget grows by the master's rate
// times the time elapsed, counted in microseconds, and every packet sent
// spends its bytes; a pass sends chunks while the budget holds a whole
// packet, so a fast rate gets many chunks a pass and a slow one a chunk every
// few passes. The budget never holds more than kUploadBurst of the rate (and
// at least one packet), so a stall (the link was down, the queue was full,
// the machine slept) is followed by one short burst, never by a flood.
inline constexpr uint64_t kUploadBurstMicros = 10000;

class UploadBudget {
 public:
  // Full: the first chunk goes at once.
  explicit UploadBudget(const UploadRate& rate);

  // now: monotonic microseconds. Adds what the rate allowed since the last
  // refill, up to the burst.
  void Refill(uint64_t now);
  // The budget holds a whole packet of MaxPacketSize bytes.
  bool AllowsPacket() const;
  // A packet of this many bytes went out.
  void Spend(size_t packet_bytes);
  // Microseconds from the last refill until the budget holds a whole packet
  // (0 when it does); never more than kMaxPassInterval milliseconds.
  uint64_t MicrosUntilPacket() const;

 private:
  // One unit is a bit over a millionth of a second: bits/s x microseconds.
  int64_t PacketCost() const;
  int64_t Cap() const;

  const UploadRate& rate_;
  int64_t credit_;
  uint64_t last_ = 0;
  bool started_ = false;
};

// The link's send queue for the rate: room for a few bursts, so that a fast
// upload is paced by its budget and not held up by the queue, but never below
// kMinSendQueue nor above kMaxSendQueue (what a stalled master can make the
// station hold). Its low-water mark is half of it.
inline constexpr size_t kMinSendQueue = 8192;
inline constexpr size_t kMaxSendQueue = size_t{1} << 20;
size_t SendQueueLimitFor(const UploadRate& rate);

// When the send thread's next pass is due: at once when something has woken
// it (a file ended, the master asked for something), as soon as the budget
// holds a packet while an upload waits for it alone, and otherwise an idle
// pass interval after the last pass began: the rate's pass interval, kept
// between kDefaultPassInterval and kMaxPassInterval, since the idle pass
// only scans the send folder and watches the download. Used by the send
// thread only.
class PassScheduler {
 public:
  explicit PassScheduler(const UploadRate& rate) : rate_(rate), budget_(rate) {}

  // now: monotonic microseconds. Microseconds to wait before the next pass.
  uint64_t WaitBefore(uint64_t now) const;
  // A pass begins now: the budget is refilled.
  void BeginPass(uint64_t now);
  // How the pass ended: an upload has chunks left that only the budget
  // holds back.
  void EndPass(bool upload_waits) { upload_waits_ = upload_waits; }
  UploadBudget& budget() { return budget_; }

 private:
  uint64_t IdleInterval() const;

  const UploadRate& rate_;
  UploadBudget budget_;
  uint64_t last_pass_ = 0;
  bool started_ = false;
  bool upload_waits_ = false;
};

}  // namespace veltra
