#pragma once
// The one stop of the station: requested once, it stays requested, and every
// thread waiting on it wakes at once. Waits take a deadline, so a thread that
// paces itself (the Send Thread's passes, a sender waiting for room in the
// link's queue) never sleeps past a stop.

#include <chrono>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace veltra {

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Any thread; a second request changes nothing.
  void Request() EXCLUDES(mutex_);
  [[nodiscard]] bool IsRequested() const EXCLUDES(mutex_);

  // Blocks until the stop is requested or the deadline passes, whichever
  // comes first; true when the stop was requested.
  [[nodiscard]] bool WaitUntil(std::chrono::steady_clock::time_point deadline) const EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  mutable ConditionVariable requested_changed_;
  bool requested_ GUARDED_BY(mutex_) = false;
};

}  // namespace veltra
