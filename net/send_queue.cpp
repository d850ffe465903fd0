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

bool SendQueue::Push(const void* data, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  MutexLock lock(mutex_);
  if (IsFullLocked()) return false;
  blocks_.emplace_back(bytes, bytes + length);
  queued_bytes_ += length;
  return true;
}

void SendQueue::PushPastLimit(const void* data, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  MutexLock lock(mutex_);
  blocks_.emplace_back(bytes, bytes + length);
  queued_bytes_ += length;
}

bool SendQueue::IsFull() {
  MutexLock lock(mutex_);
  return IsFullLocked();
}

bool SendQueue::IsFullLocked() const { return limit_ != 0 && queued_bytes_ >= limit_; }

void SendQueue::Clear() {
  MutexLock lock(mutex_);
  for (std::vector<unsigned char>& block : blocks_) Wipe(block);
  blocks_.clear();
  queued_bytes_ = 0;
  Wipe(current_block_);
  current_block_.clear();
  current_offset_ = 0;
  drain_report_due_ = false;
}

SendQueue::DrainOutcome SendQueue::Drain(const Writer& write) {
  MutexLock lock(mutex_);
  // Remembered across drains: one that a full socket interrupts still ends
  // in a report.
  if (queued_bytes_ >= low_water_) drain_report_due_ = true;
  for (;;) {
    if (current_offset_ == current_block_.size()) {
      if (blocks_.empty()) {
        Wipe(current_block_);
        current_block_.clear();
        current_offset_ = 0;
        const bool report = drain_report_due_ && queued_bytes_ <= low_water_;
        if (report) drain_report_due_ = false;
        return {false, report, !IsFullLocked()};
      }
      Wipe(current_block_);
      current_block_ = std::move(blocks_.front());
      blocks_.pop_front();
      current_offset_ = 0;
      queued_bytes_ -= current_block_.size();
    }
    const std::optional<size_t> written =
        write(current_block_.data() + current_offset_, current_block_.size() - current_offset_);
    if (!written) return {true, false, !IsFullLocked()};
    current_offset_ += *written;
  }
}

// A block may hold the sign-on packet with the system password in the clear:
// its bytes are wiped before its memory goes back to the heap. The block was
// just written and is still in the cache, so this costs far less than the
// copy that queued it.
void SendQueue::Wipe(std::vector<unsigned char>& block) {
  WipeBytes(block.data(), block.size());
}

}  // namespace veltra
