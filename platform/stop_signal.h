#pragma once
// The one stop of the station: requested once, it stays requested, and every
// thread waiting on it wakes at once. Waits take a deadline, so a thread that
// paces itself (the Send Thread's passes, a sender waiting for room in the
// link's queue) never sleeps past a stop.
//
// A WakeSignal is a thread's doorbell beside the stop: another thread rings
// it when there is work (a file has ended, the send queue has drained), and
// a wait on it ends at the ring or at the stop, whichever comes first.

#include <chrono>
#include <vector>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace veltra {

// Why a wait returned.
enum class WaitEnd { TimedOut, Stopped, Woken };

class WakeSignal;

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Any thread; a second request changes nothing.
  void Request() EXCLUDES(mutex_, observers_mutex_);
  [[nodiscard]] bool IsRequested() const EXCLUDES(mutex_);

  // Blocks until the stop is requested or the deadline passes, whichever
  // comes first; true when the stop was requested.
  [[nodiscard]] bool WaitUntil(std::chrono::steady_clock::time_point deadline) const EXCLUDES(mutex_);

 private:
  friend class WakeSignal;
  // A wake signal follows this stop from its construction to its end.
  void Attach(WakeSignal& wake) const EXCLUDES(mutex_, observers_mutex_);
  void Detach(WakeSignal& wake) const EXCLUDES(observers_mutex_);

  mutable Mutex mutex_;
  mutable ConditionVariable requested_changed_;
  bool requested_ GUARDED_BY(mutex_) = false;
  // Taken before a wake signal's own lock, never after it.
  mutable Mutex observers_mutex_;
  mutable std::vector<WakeSignal*> observers_ GUARDED_BY(observers_mutex_);
};

class WakeSignal {
 public:
  // The stop must outlive the signal.
  explicit WakeSignal(const StopSignal& stop);
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Any thread. A ring that finds nobody waiting is kept for the next wait:
  // none is lost, several before one wait count once.
  void Notify() EXCLUDES(mutex_);

  // Blocks until the signal rings (Woken, the ring taken), the stop is
  // requested (Stopped, which wins over a ring) or the deadline passes.
  [[nodiscard]] WaitEnd WaitUntil(std::chrono::steady_clock::time_point deadline) EXCLUDES(mutex_);
  // Takes a waiting ring without blocking: Stopped, Woken or TimedOut (none).
  [[nodiscard]] WaitEnd Poll() EXCLUDES(mutex_);

  const StopSignal& stop() const { return stop_; }

 private:
  friend class StopSignal;
  void NoteStopped() EXCLUDES(mutex_);
  WaitEnd TakeLocked() REQUIRES(mutex_);

  const StopSignal& stop_;
  Mutex mutex_;
  ConditionVariable changed_;
  bool rung_ GUARDED_BY(mutex_) = false;
  bool stopped_ GUARDED_BY(mutex_) = false;
};

}  // namespace veltra
