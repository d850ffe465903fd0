#pragma once
// A clock that the test moves. Sleep advances the tick by the time asked for
// and yields for a real millisecond at most, so sleeping threads still turn.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock.h"

namespace veltra::test {

class TestClock : public Clock {
 public:
  explicit TestClock(int64_t now = 1700000000, uint32_t tick = 1000) : now_(now), tick_(tick) {}

  uint32_t TickCount() override { return tick_.load(); }
  int64_t Now() override { return now_.load(); }
  void Sleep(uint32_t milliseconds) override {
    tick_ += milliseconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(milliseconds, 1)));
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
