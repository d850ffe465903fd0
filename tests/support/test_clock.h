#pragma once
// A clock that the test moves. A wait advances the time by the time asked for
// and yields for a real millisecond at most, so waiting threads still turn;
// a wait on a stop already requested returns Stopped at once and leaves the
// time alone, so a test sees exactly which waits ran. A wait on a wake signal
// that has already rung returns Woken at once, in the same tick, and moves
// nothing either. The time is kept in microseconds; the tick is its
// milliseconds, wrapping as the system's does.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace veltra::test {

class TestClock : public Clock {
 public:
  explicit TestClock(int64_t now = 1700000000, uint32_t tick = 1000) : now_(now), micros_(uint64_t{tick} * 1000u) {}

  uint32_t TickCount() override { return static_cast<uint32_t>(micros_.load() / 1000u); }
  int64_t Now() override { return now_.load(); }
  uint64_t MonotonicMicros() override { return micros_.load(); }
  [[nodiscard]] WaitEnd WaitFor(const StopSignal& stop, uint32_t milliseconds) override {
    if (stop.IsRequested()) return WaitEnd::Stopped;
    micros_ += uint64_t{milliseconds} * 1000u;
    const auto yield = std::chrono::milliseconds(std::min<uint32_t>(milliseconds, 1));
    return stop.WaitUntil(std::chrono::steady_clock::now() + yield) ? WaitEnd::Stopped : WaitEnd::TimedOut;
  }
  [[nodiscard]] WaitEnd WaitFor(WakeSignal& wake, std::chrono::microseconds duration) override {
    if (const WaitEnd now = wake.Poll(); now != WaitEnd::TimedOut) return now;
    micros_ += static_cast<uint64_t>(std::max<int64_t>(duration.count(), 0));
    const auto yield = std::min<std::chrono::microseconds>(duration, std::chrono::milliseconds(1));
    const WaitEnd end = wake.WaitUntil(std::chrono::steady_clock::now() + yield);
    // A ring during the yield is kept for the next wait: this one has
    // already used up its time.
    if (end == WaitEnd::Woken) wake.Notify();
    return end == WaitEnd::Stopped ? WaitEnd::Stopped : WaitEnd::TimedOut;
  }

  void SetNow(int64_t now) { now_ = now; }
  // Moves the time forward to the next moment with this tick (across the
  // wrap when it is below the current one): the microseconds never go back.
  void SetTick(uint32_t tick) { micros_ += uint64_t{static_cast<uint32_t>(tick - TickCount())} * 1000u; }
  void Advance(uint32_t milliseconds) {
    micros_ += uint64_t{milliseconds} * 1000u;
    now_ += milliseconds / 1000;
  }
  void AdvanceMicros(uint64_t micros) { micros_ += micros; }

 private:
  std::atomic<int64_t> now_;
  std::atomic<uint64_t> micros_;
};

}  // namespace veltra::test
