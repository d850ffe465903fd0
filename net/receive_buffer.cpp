#include "net/receive_buffer.h"

#include <algorithm>
#include <iterator>

namespace veltra {

void ReceiveBuffer::SetLimit(size_t bytes) {
  MutexLock lock(mutex_);
  limit_ = bytes;
}

ReceiveBuffer::Taken ReceiveBuffer::Take(void* out, size_t length) {
  MutexLock lock(mutex_);
  const size_t count = std::min(length, bytes_.size());
  const auto end = bytes_.begin() + static_cast<std::ptrdiff_t>(count);
  std::copy(bytes_.begin(), end, static_cast<unsigned char*>(out));
  bytes_.erase(bytes_.begin(), end);
  return {count, paused_ && (limit_ == 0 || bytes_.size() <= limit_ / 2)};
}

size_t ReceiveBuffer::Size() {
  MutexLock lock(mutex_);
  return bytes_.size();
}

void ReceiveBuffer::Clear() {
  MutexLock lock(mutex_);
  bytes_.clear();
}

bool ReceiveBuffer::PauseIfFull() {
  MutexLock lock(mutex_);
  paused_ = limit_ != 0 && bytes_.size() >= limit_;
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
  bytes_.insert(bytes_.end(), bytes, bytes + count);
}

}  // namespace veltra
