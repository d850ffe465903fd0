#pragma once
// The socket's send queue: blocks the owner queues from any thread, written
// by the worker in order. A limit refuses new blocks while the queue is full;
// the low-water mark says when a drain is worth reporting to the owner.
//
// Blocks leave in batches: the drain joins consecutive whole blocks into one
// write of up to kBatchBytes, so a TLS connection sends one full record (and
// one system call) where it would send one per block. The bytes on the wire
// are the same; only the record boundaries move. The queue's lock is not held
// while a batch is written, so senders go on queuing meanwhile.

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace veltra {

class SendQueue {
 public:
  // The most plain bytes one TLS record carries.
  static constexpr size_t kBatchBytes = 16384;
  // A drain takes at least this much, queued before it or during it, before
  // it hands back to the worker's loop: enough that a queue kept busy by its
  // sender is not drained in short turns of a loop each.
  static constexpr size_t kDrainBytes = 256 * 1024;
  // Blocks written (and wiped) are kept for the next pushes, so that a busy
  // queue allocates and frees nothing per packet: as many bytes of them as
  // the limit (a full queue's worth), or this many without a limit.
  static constexpr size_t kSpareBytesWithoutLimit = 256 * 1024;

  // Bytes; a limit of 0 = no limit.
  void SetLimit(size_t bytes) EXCLUDES(mutex_);
  void SetLowWater(size_t bytes) EXCLUDES(mutex_);

  struct PushOutcome {
    bool queued = false;  // false: refused, nothing queued
    // The queue had nothing left to write before this block: the worker may
    // be asleep and must be woken. Otherwise a drain is due or under way
    // (or waits for the socket) and takes this block with the rest.
    bool wake_writer = false;
  };

  // Queues a copy of the bytes. Refused while the queue holds at least the limit.
  [[nodiscard]] PushOutcome Push(const void* data, size_t length) EXCLUDES(mutex_);
  // Queues a copy whatever the queue holds: for the few small packets that
  // must not be lost to a full queue. True when the worker must be woken.
  [[nodiscard]] bool PushPastLimit(const void* data, size_t length) EXCLUDES(mutex_);
  bool IsFull() EXCLUDES(mutex_);
  // Forgets every block, the batch in progress too (after a drain under way).
  void Clear() EXCLUDES(drain_mutex_, mutex_);

  // Takes as many bytes as it can from the start of the given ones: their
  // count, or nullopt when it took none (the writer says why elsewhere).
  using Writer = std::function<std::optional<size_t>(const unsigned char* bytes, size_t length)>;

  struct DrainOutcome {
    bool stalled = false;            // the writer took nothing: bytes wait for the next drain
    bool more = false;               // blocks queued during the drain wait for the next one
    bool reached_low_water = false;  // report the drain to the owner
    bool has_room = false;           // the queue is below its limit now
  };

  // Hands batch after batch to the writer until the queue is empty, the
  // writer stalls, or it has taken the larger of kDrainBytes and what was
  // queued when it began; the rest is left to the next drain (`more`), so
  // that a sender that keeps up cannot keep the worker here for ever. A batch taken in part keeps its remainder, at
  // the same address and with nothing added to it (TLS retries require it),
  // for the next drain. One drain at a time.
  [[nodiscard]] DrainOutcome Drain(const Writer& write) EXCLUDES(drain_mutex_, mutex_);

 private:
  using Block = std::vector<unsigned char>;

  [[nodiscard]] PushOutcome Queue(Block block, bool past_limit) EXCLUDES(mutex_);
  // A kept block, or a new one: empty either way.
  Block TakeSpare() EXCLUDES(mutex_);
  // Keeps the blocks of the last batch, all wiped by now, for later pushes.
  void KeepTaken() REQUIRES(drain_mutex_, mutex_);
  bool IsFullLocked() const REQUIRES(mutex_);
  bool IsIdleLocked() const REQUIRES(mutex_);
  // Takes the next batch's blocks out of the queue: false when there is none
  // (or none the drain may take).
  bool TakeBatch(size_t& allowance) REQUIRES(drain_mutex_) EXCLUDES(mutex_);
  void EmptyBatch() REQUIRES(drain_mutex_);
  DrainOutcome EndDrain(bool stalled) REQUIRES(drain_mutex_) EXCLUDES(mutex_);
  static void Wipe(Block& block);

  // Held by the one drain (and Clear) for its whole length, writes included;
  // taken before mutex_, never after it.
  Mutex drain_mutex_ ACQUIRED_BEFORE(mutex_);
  // The blocks being written, joined; its capacity is kept between batches.
  Block batch_ GUARDED_BY(drain_mutex_);
  size_t batch_offset_ GUARDED_BY(drain_mutex_) = 0;  // bytes of the batch already written
  // Blocks on their way into the batch, then (wiped) on their way to spare_.
  std::vector<Block> taken_ GUARDED_BY(drain_mutex_);

  // Guards everything below. Held only for short bookkeeping: no write, no
  // copy of a block, no other lock of the socket, no hook of the socket.
  Mutex mutex_;
  size_t limit_ GUARDED_BY(mutex_) = 0;
  size_t low_water_ GUARDED_BY(mutex_) = 0;
  std::deque<Block> blocks_ GUARDED_BY(mutex_);
  std::vector<Block> spare_ GUARDED_BY(mutex_);  // empty, their bytes wiped
  size_t spare_bytes_ GUARDED_BY(mutex_) = 0;     // their capacity
  size_t queued_bytes_ GUARDED_BY(mutex_) = 0;  // blocks still in the queue, not the batch
  // A batch holds bytes still to be written.
  bool batch_pending_ GUARDED_BY(mutex_) = false;
  // The queue held at least the low-water mark at the start of a drain since
  // the last reported one.
  bool drain_report_due_ GUARDED_BY(mutex_) = false;
};

}  // namespace veltra
