#include "net/send_queue.h"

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

SendQueue::PushOutcome SendQueue::Push(const void* data, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  MutexLock lock(mutex_);
  if (IsFullLocked()) return {};
  const bool was_idle = IsIdleLocked();
  blocks_.emplace_back(bytes, bytes + length);
  queued_bytes_ += length;
  return {true, was_idle};
}

bool SendQueue::PushPastLimit(const void* data, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  MutexLock lock(mutex_);
  const bool was_idle = IsIdleLocked();
  blocks_.emplace_back(bytes, bytes + length);
  queued_bytes_ += length;
  return was_idle;
}

bool SendQueue::IsFull() {
  MutexLock lock(mutex_);
  return IsFullLocked();
}

bool SendQueue::IsFullLocked() const { return limit_ != 0 && queued_bytes_ >= limit_; }

// Nothing queued and nothing of a batch left to write: the state in which a
// drain ends without stalling.
bool SendQueue::IsIdleLocked() const { return blocks_.empty() && batch_offset_ == batch_.size(); }

void SendQueue::Clear() {
  MutexLock lock(mutex_);
  for (std::vector<unsigned char>& block : blocks_) Wipe(block);
  blocks_.clear();
  queued_bytes_ = 0;
  EmptyBatch();
  drain_report_due_ = false;
}

SendQueue::DrainOutcome SendQueue::Drain(const Writer& write) {
  MutexLock lock(mutex_);
  // Remembered across drains: one that a full socket interrupts still ends
  // in a report.
  if (queued_bytes_ >= low_water_) drain_report_due_ = true;
  for (;;) {
    if (batch_offset_ == batch_.size()) {
      EmptyBatch();
      if (blocks_.empty()) {
        const bool report = drain_report_due_ && queued_bytes_ <= low_water_;
        if (report) drain_report_due_ = false;
        return {false, report, !IsFullLocked()};
      }
      FillBatch();
    }
    const std::optional<size_t> written = write(batch_.data() + batch_offset_, batch_.size() - batch_offset_);
    if (!written) return {true, false, !IsFullLocked()};
    batch_offset_ += *written;
  }
}

// Whole blocks only, in order: the first whatever its size, then each next
// one that still fits in kBatchBytes.
void SendQueue::FillBatch() {
  if (batch_.capacity() < kBatchBytes) batch_.reserve(kBatchBytes);
  do {
    std::vector<unsigned char>& block = blocks_.front();
    batch_.insert(batch_.end(), block.begin(), block.end());
    queued_bytes_ -= block.size();
    Wipe(block);
    blocks_.pop_front();
  } while (!blocks_.empty() && batch_.size() + blocks_.front().size() <= kBatchBytes);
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
void SendQueue::Wipe(std::vector<unsigned char>& block) { WipeBytes(block.data(), block.size()); }

}  // namespace veltra
