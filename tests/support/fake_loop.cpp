/*
 * Stands in for the event loop without waiting or measuring time: posted work is queued until the
 * test calls RunPosted, and timers are only noted in a map. Run calls OnStart and returns at once
 * with the status given to Quit, or 0. The mutex guards queue and timers, so Post may come from
 * other threads.
 */
#include "tests/support/fake_loop.h"

#include <string>

namespace veltra::test {
namespace {

std::string TimerName(LoopTimer timer) {
  switch (timer) {
    case LoopTimer::Clock:
      return "Clock";
    case LoopTimer::Connection:
      return "Connection";
    case LoopTimer::Token:
      return "Token";
    case LoopTimer::HeldChunks:
      return "HeldChunks";
  }
  return "?";
}

}  // namespace

int FakeLoop::Run(LoopClient& client) {
  Note(record, "Run");
  client.OnStart();
  return quit_status.value_or(0);
}

void FakeLoop::Quit(int status) {
  Note(record, "Quit");
  quit_status = status;
}

bool FakeLoop::Post(std::function<void()> work) {
  MutexLock lock(mutex_);
  posted_.push_back(std::move(work));
  return true;
}

bool FakeLoop::StartTimer(LoopTimer timer, std::chrono::milliseconds interval) {
  Note(record, "StartTimer " + TimerName(timer));
  // A refused timer still appears in the record, but not in Timers().
  if (failing_timers.count(timer) != 0) return false;
  MutexLock lock(mutex_);
  timers_[timer] = static_cast<long>(interval.count());
  return true;
}

void FakeLoop::StopTimer(LoopTimer timer) {
  Note(record, "StopTimer " + TimerName(timer));
  MutexLock lock(mutex_);
  timers_.erase(timer);
}

void FakeLoop::RunPosted() {
  for (;;) {
    std::function<void()> next;
    {
      MutexLock lock(mutex_);
      if (run_ == posted_.size()) return;
      // Copied and counted rather than removed, so PostedCount keeps the total.
      next = posted_[run_++];
    }
    // Called with the mutex released, because the work may itself call Post; the loop then picks
    // up the addition.
    next();
  }
}

size_t FakeLoop::PostedCount() const {
  MutexLock lock(mutex_);
  return posted_.size();
}

std::map<LoopTimer, long> FakeLoop::Timers() const {
  MutexLock lock(mutex_);
  return timers_;
}

}  // namespace veltra::test
