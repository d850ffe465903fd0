#pragma once
// The socket's send queue: blocks the owner queues from any thread, written
// by the worker in order. A limit refuses new blocks while the queue is full;
// the low-water mark says when a drain is worth reporting to the owner.
//
// Blocks leave in batches: the drain joins consecutive whole blocks into one
// write of up to kBatchBytes, so a TLS connection sends one full record (and
// one system call) where it would send one per block. The bytes on the wire
// are the same; only the record boundaries move.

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
  // Forgets every block, the batch in progress too.
  void Clear() EXCLUDES(mutex_);

  // Takes as many bytes as it can from the start of the given ones: their
  // count, or nullopt when it took none (the writer says why elsewhere).
  using Writer = std::function<std::optional<size_t>(const unsigned char* bytes, size_t length)>;

  struct DrainOutcome {
    bool stalled = false;            // the writer took nothing: bytes wait for the next drain
    bool reached_low_water = false;  // report the drain to the owner
    bool has_room = false;           // the queue is below its limit now
  };

  // Hands batch after batch to the writer until the queue is empty or the
  // writer stalls. A batch taken in part keeps its remainder, at the same
  // address and with nothing added to it (TLS retries require it), for the
  // next drain. The writer runs under the queue's lock: it must not queue.
  [[nodiscard]] DrainOutcome Drain(const Writer& write) EXCLUDES(mutex_);

 private:
  bool IsFullLocked() const REQUIRES(mutex_);
  bool IsIdleLocked() const REQUIRES(mutex_);
  void FillBatch() REQUIRES(mutex_);
  void EmptyBatch() REQUIRES(mutex_);
  static void Wipe(std::vector<unsigned char>& block);

  // Guards everything below. Taken alone: no other lock of the socket is
  // held with it, and no hook of the socket runs under it.
  Mutex mutex_;
  size_t limit_ GUARDED_BY(mutex_) = 0;
  size_t low_water_ GUARDED_BY(mutex_) = 0;
  std::deque<std::vector<unsigned char>> blocks_ GUARDED_BY(mutex_);
  size_t queued_bytes_ GUARDED_BY(mutex_) = 0;  // blocks still in the queue, not the batch
  // The blocks being written, joined; its capacity is kept between batches.
  std::vector<unsigned char> batch_ GUARDED_BY(mutex_);
  size_t batch_offset_ GUARDED_BY(mutex_) = 0;  // bytes of the batch already written
  // The queue held at least the low-water mark at the start of a drain since
  // the last reported one.
  bool drain_report_due_ GUARDED_BY(mutex_) = false;
};

}  // namespace veltra
