/*
 * Stops and rings work alike: a flag is set under a mutex, then the condition variable is
 * notified, and waiters test the flag under that same mutex. A WakeSignal sleeps on its own
 * condition variable, so Request must also walk the attached signals to end their waits.
 */
#include "platform/stop_signal.h"

#include <algorithm>

namespace veltra {

void StopSignal::Request() {
  {
    MutexLock lock(mutex_);
    requested_ = true;
  }
  requested_changed_.NotifyAll();
  // The stop's mutex_ is released by now: Attach takes it while holding observers_mutex_, and the
  // opposite order here could deadlock.
  MutexLock lock(observers_mutex_);
  for (WakeSignal* wake : observers_) wake->NoteStopped();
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

// A stop requested before the signal was attached is seen here; one requested
// after it reaches the signal through Request's walk of the observers.
void StopSignal::Attach(WakeSignal& wake) const {
  MutexLock lock(observers_mutex_);
  observers_.push_back(&wake);
  if (IsRequested()) wake.NoteStopped();
}

void StopSignal::Detach(WakeSignal& wake) const {
  // Waits for a walk in Request to finish, so a signal is not destroyed while the walk still uses
  // it.
  MutexLock lock(observers_mutex_);
  observers_.erase(std::remove(observers_.begin(), observers_.end(), &wake), observers_.end());
}

WakeSignal::WakeSignal(const StopSignal& stop) : stop_(stop) { stop_.Attach(*this); }

WakeSignal::~WakeSignal() { stop_.Detach(*this); }

void WakeSignal::Notify() {
  {
    MutexLock lock(mutex_);
    rung_ = true;
  }
  changed_.NotifyAll();
}

void WakeSignal::NoteStopped() {
  {
    MutexLock lock(mutex_);
    stopped_ = true;
  }
  changed_.NotifyAll();
}

WaitEnd WakeSignal::TakeLocked() {
  // Returns before rung_ is touched, and stopped_ is not reset, so later waits end here too.
  if (stopped_) return WaitEnd::Stopped;
  if (!rung_) return WaitEnd::TimedOut;
  rung_ = false;
  return WaitEnd::Woken;
}

WaitEnd WakeSignal::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  MutexLock lock(mutex_);
  static_cast<void>(
      changed_.WaitUntil(mutex_, deadline, [this]() REQUIRES(mutex_) { return rung_ || stopped_; }));
  return TakeLocked();
}

WaitEnd WakeSignal::Poll() {
  MutexLock lock(mutex_);
  return TakeLocked();
}

}  // namespace veltra
