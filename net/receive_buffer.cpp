#include "net/receive_buffer.h"

#include <algorithm>
#include <cstring>

namespace veltra {

void ReceiveBuffer::SetLimit(size_t bytes) {
  MutexLock lock(mutex_);
  limit_ = bytes;
}

ReceiveBuffer::Taken ReceiveBuffer::Take(void* out, size_t length) {
  MutexLock lock(mutex_);
  const size_t count = std::min(length, bytes_.size() - head_);
  if (count > 0) std::memcpy(out, bytes_.data() + head_, count);
  head_ += count;
  if (head_ == bytes_.size()) {
    bytes_.clear();
    head_ = 0;
  }
  const size_t left = bytes_.size() - head_;
  return {count, paused_ && (limit_ == 0 || left <= limit_ / 2)};
}

size_t ReceiveBuffer::Size() {
  MutexLock lock(mutex_);
  return bytes_.size() - head_;
}

void ReceiveBuffer::Clear() {
  MutexLock lock(mutex_);
  bytes_.clear();
  head_ = 0;
}

bool ReceiveBuffer::PauseIfFull() {
  MutexLock lock(mutex_);
  paused_ = limit_ != 0 && bytes_.size() - head_ >= limit_;
  return paused_;
}

bool ReceiveBuffer::IsPaused() {
  MutexLock lock(mutex_);
  return paused_;
}

void ReceiveBuffer::EndPause() {
  MutexLock lock(mutex_);
  paused_ = false;
}

void ReceiveBuffer::Append(const unsigned char* bytes, size_t count) {
  MutexLock lock(mutex_);
  // Each byte moves at most once more than it is written: the front goes
  // only once it is at least as long as what is left.
  if (head_ > 0 && head_ >= bytes_.size() - head_) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  bytes_.insert(bytes_.end(), bytes, bytes + count);
}

}  // namespace veltra
