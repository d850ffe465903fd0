#include "net/send_queue.h"

#include <algorithm>
#include <utility>

#include "platform/secret_text.h"

namespace veltra {

void SendQueue::SetLimit(size_t bytes) {
  MutexLock lock(mutex_);
  limit_ = bytes;
}

void SendQueue::SetLowWater(size_t bytes) {
  MutexLock lock(mutex_);
  low_water_ = bytes;
}

// The copy is made before the lock is taken: a drain in progress, or another
// sender, never waits for it. A refused copy is wiped like any block.
SendQueue::PushOutcome SendQueue::Push(const void* data, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  Block block = TakeSpare();
  block.assign(bytes, bytes + length);
  return Queue(std::move(block), false);
}

bool SendQueue::PushPastLimit(const void* data, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  Block block = TakeSpare();
  block.assign(bytes, bytes + length);
  return Queue(std::move(block), true).wake_writer;
}

SendQueue::Block SendQueue::TakeSpare() {
  MutexLock lock(mutex_);
  if (spare_.empty()) return Block();
  Block block = std::move(spare_.back());
  spare_.pop_back();
  spare_bytes_ -= block.capacity();
  return block;
}

void SendQueue::KeepTaken() {
  const size_t room = limit_ != 0 ? limit_ : kSpareBytesWithoutLimit;
  for (Block& block : taken_) {
    if (spare_bytes_ + block.capacity() > room) break;
    spare_bytes_ += block.capacity();
    block.clear();
    spare_.push_back(std::move(block));
  }
  taken_.clear();
}

SendQueue::PushOutcome SendQueue::Queue(Block block, bool past_limit) {
  {
    MutexLock lock(mutex_);
    if (past_limit || !IsFullLocked()) {
      const bool was_idle = IsIdleLocked();
      queued_bytes_ += block.size();
      blocks_.push_back(std::move(block));
      return {true, was_idle};
    }
  }
  Wipe(block);
  return {};
}

bool SendQueue::IsFull() {
  MutexLock lock(mutex_);
  return IsFullLocked();
}

bool SendQueue::IsFullLocked() const { return limit_ != 0 && queued_bytes_ >= limit_; }

// Nothing queued and nothing of a batch left to write: no drain is due, so
// the worker may be waiting for a wake.
bool SendQueue::IsIdleLocked() const { return blocks_.empty() && !batch_pending_; }

void SendQueue::Clear() {
  MutexLock drain(drain_mutex_);
  EmptyBatch();
  MutexLock lock(mutex_);
  for (Block& block : blocks_) Wipe(block);
  blocks_.clear();
  taken_.clear();
  spare_.clear();
  spare_bytes_ = 0;
  queued_bytes_ = 0;
  batch_pending_ = false;
  drain_report_due_ = false;
}

SendQueue::DrainOutcome SendQueue::Drain(const Writer& write) {
  MutexLock drain(drain_mutex_);
  size_t allowance = 0;
  {
    MutexLock lock(mutex_);
    // Remembered across drains: one that a full socket interrupts still ends
    // in a report.
    if (queued_bytes_ >= low_water_) drain_report_due_ = true;
    allowance = std::max(queued_bytes_, kDrainBytes);
  }
  for (;;) {
    if (batch_offset_ == batch_.size()) {
      EmptyBatch();
      if (!TakeBatch(allowance)) return EndDrain(false);
      for (Block& block : taken_) {
        batch_.insert(batch_.end(), block.begin(), block.end());
        Wipe(block);
      }
    }
    const std::optional<size_t> written = write(batch_.data() + batch_offset_, batch_.size() - batch_offset_);
    if (!written) return EndDrain(true);
    batch_offset_ += *written;
  }
}

// Whole blocks only, in order: the first whatever its size, then each next
// one that still fits in kBatchBytes. The batch counts as pending from here
// until a drain finds it written and nothing more to take, so that a block
// queued meanwhile does not ask for a wake.
bool SendQueue::TakeBatch(size_t& allowance) {
  MutexLock lock(mutex_);
  KeepTaken();
  if (blocks_.empty() || allowance == 0) {
    batch_pending_ = false;
    return false;
  }
  size_t bytes = 0;
  do {
    bytes += blocks_.front().size();
    taken_.push_back(std::move(blocks_.front()));
    blocks_.pop_front();
  } while (!blocks_.empty() && bytes + blocks_.front().size() <= kBatchBytes);
  queued_bytes_ -= bytes;
  allowance -= std::min(allowance, bytes);
  batch_pending_ = true;
  if (batch_.capacity() < kBatchBytes) batch_.reserve(kBatchBytes);
  return true;
}

SendQueue::DrainOutcome SendQueue::EndDrain(bool stalled) {
  MutexLock lock(mutex_);
  KeepTaken();
  DrainOutcome outcome;
  outcome.stalled = stalled;
  outcome.has_room = !IsFullLocked();
  if (stalled) return outcome;
  outcome.more = !blocks_.empty();
  outcome.reached_low_water = drain_report_due_ && queued_bytes_ <= low_water_;
  if (outcome.reached_low_water) drain_report_due_ = false;
  batch_pending_ = false;
  return outcome;
}

void SendQueue::EmptyBatch() {
  Wipe(batch_);
  batch_.clear();
  batch_offset_ = 0;
}

// A block may hold the sign-on packet with the system password in the clear:
// its bytes, and the batch's copy of them, are wiped before the memory is
// used again or goes back to the heap. The bytes were just copied or written
// and are still in the cache, so this costs far less than the copy that
// queued them.
void SendQueue::Wipe(Block& block) { WipeBytes(block.data(), block.size()); }

}  // namespace veltra
