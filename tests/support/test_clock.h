#pragma once
// A clock that the test moves. A wait advances the tick by the time asked for
// and yields for a real millisecond at most, so waiting threads still turn;
// a wait on a stop already requested returns Stopped at once and leaves the
// tick alone, so a test sees exactly which waits ran.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace veltra::test {

class TestClock : public Clock {
 public:
  explicit TestClock(int64_t now = 1700000000, uint32_t tick = 1000) : now_(now), tick_(tick) {}

  uint32_t TickCount() override { return tick_.load(); }
  int64_t Now() override { return now_.load(); }
  [[nodiscard]] WaitEnd WaitFor(const StopSignal& stop, uint32_t milliseconds) override {
    if (stop.IsRequested()) return WaitEnd::Stopped;
    tick_ += milliseconds;
    const auto yield = std::chrono::milliseconds(std::min<uint32_t>(milliseconds, 1));
    return stop.WaitUntil(std::chrono::steady_clock::now() + yield) ? WaitEnd::Stopped : WaitEnd::TimedOut;
  }

  void SetNow(int64_t now) { now_ = now; }
  void SetTick(uint32_t tick) { tick_ = tick; }
  void Advance(uint32_t milliseconds) {
    tick_ += milliseconds;
    now_ += milliseconds / 1000;
  }

 private:
  std::atomic<int64_t> now_;
  std::atomic<uint32_t> tick_;
};

}  // namespace veltra::test
