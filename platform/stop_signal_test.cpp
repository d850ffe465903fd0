#include "platform/stop_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/support/test_clock.h"

namespace veltra {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr uint32_t kHour = 3600 * 1000;

// The Send Thread's longest wait is a pass; before passes were bounded it
// could be hours. A stop must end any such wait at once, for every thread
// that waits on it.
TEST(StopSignalTest, AStopEndsEveryWaitOfAnHourAtOnce) {
  SystemClock clock;
  StopSignal stop;
  std::vector<std::future<WaitEnd>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] { return clock.WaitFor(stop, kHour); }));
  }
  std::this_thread::sleep_for(50ms);
  for (auto& waiter : waiters) EXPECT_EQ(waiter.wait_for(0ms), std::future_status::timeout);

  const Steady::time_point requested = Steady::now();
  stop.Request();
  for (auto& waiter : waiters) {
    ASSERT_EQ(waiter.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), WaitEnd::Stopped);
  }
  EXPECT_LT(Steady::now() - requested, 1s);
  EXPECT_TRUE(stop.IsRequested());
}

TEST(StopSignalTest, AStopStaysRequestedForLaterWaits) {
  SystemClock clock;
  StopSignal stop;
  EXPECT_FALSE(stop.IsRequested());
  stop.Request();
  stop.Request();
  const Steady::time_point start = Steady::now();
  EXPECT_EQ(clock.WaitFor(stop, kHour), WaitEnd::Stopped);
  EXPECT_TRUE(stop.WaitUntil(Steady::now() + 1h));
  EXPECT_LT(Steady::now() - start, 1s);
}

TEST(StopSignalTest, WithoutAStopTheWaitLastsItsTime) {
  SystemClock clock;
  const StopSignal stop;
  const Steady::time_point start = Steady::now();
  EXPECT_EQ(clock.WaitFor(stop, 30), WaitEnd::TimedOut);
  EXPECT_GE(Steady::now() - start, 30ms);
  EXPECT_EQ(clock.WaitFor(stop, 0), WaitEnd::TimedOut);
}

// The test clock moves by the time asked unless the stop is already
// requested: then the wait ends at once and the tick stays.
TEST(StopSignalTest, TheTestClockAdvancesOnlyWhileNotStopped) {
  test::TestClock clock(1700000000, 5000);
  StopSignal stop;
  EXPECT_EQ(clock.WaitFor(stop, kHour), WaitEnd::TimedOut);
  EXPECT_EQ(clock.TickCount(), 5000u + kHour);
  stop.Request();
  EXPECT_EQ(clock.WaitFor(stop, kHour), WaitEnd::Stopped);
  EXPECT_EQ(clock.TickCount(), 5000u + kHour);
}

// A ring before the wait is kept (several count once) and ends the next wait
// in the same tick; a stop wins over a ring, also for a signal made after the
// stop; the real clock's wait ends at a ring from another thread.
TEST(WakeSignalTest, ARingIsKeptForTheNextWaitAndAStopWinsOverIt) {
  test::TestClock clock(1700000000, 5000);
  StopSignal stop;
  WakeSignal wake(stop);
  wake.Notify();
  wake.Notify();
  EXPECT_EQ(clock.WaitFor(wake, 1h), WaitEnd::Woken);
  EXPECT_EQ(clock.TickCount(), 5000u);
  EXPECT_EQ(clock.WaitFor(wake, 30ms), WaitEnd::TimedOut);
  EXPECT_EQ(clock.TickCount(), 5030u);
  EXPECT_EQ(clock.MonotonicMicros(), 5030000u);

  wake.Notify();
  stop.Request();
  EXPECT_EQ(clock.WaitFor(wake, 1h), WaitEnd::Stopped);
  WakeSignal late(stop);
  EXPECT_EQ(late.Poll(), WaitEnd::Stopped);
  EXPECT_EQ(clock.TickCount(), 5030u);

  SystemClock real;
  StopSignal running;
  WakeSignal bell(running);
  std::thread ringer([&] {
    std::this_thread::sleep_for(50ms);
    bell.Notify();
  });
  const Steady::time_point start = Steady::now();
  EXPECT_EQ(real.WaitFor(bell, 1h), WaitEnd::Woken);
  EXPECT_LT(Steady::now() - start, 30s);
  ringer.join();
}

}  // namespace
}  // namespace veltra
