#include "platform/stop_signal.h"

namespace veltra {

void StopSignal::Request() {
  {
    MutexLock lock(mutex_);
    requested_ = true;
  }
  requested_changed_.NotifyAll();
}

bool StopSignal::IsRequested() const {
  MutexLock lock(mutex_);
  return requested_;
}

bool StopSignal::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  MutexLock lock(mutex_);
  // The predicate runs inside the wait, with mutex_ held again.
  return requested_changed_.WaitUntil(mutex_, deadline, [this]() REQUIRES(mutex_) { return requested_; });
}

}  // namespace veltra
