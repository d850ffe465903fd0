#pragma once
// Time as the station sees it: a wrapping millisecond tick for intervals and
// the calendar time for stamps and file dates, and the one way a thread waits
// for time to pass. Handed to every object that needs either, so that tests
// can drive time.

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/stop_signal.h"

namespace veltra {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds of a monotonic clock, wrapping at 2^32; only differences mean anything.
  virtual uint32_t TickCount() = 0;
  // Seconds since 1970-01-01 00:00 UTC.
  virtual int64_t Now() = 0;
  // Waits the given milliseconds, or less when the stop is requested first
  // (Stopped at once when it already is). There is no plain sleep: every wait
  // of every thread has to end when the station stops.
  [[nodiscard]] virtual WaitEnd WaitFor(const StopSignal& stop, uint32_t milliseconds) = 0;

  // Microseconds of the same monotonic clock, never wrapping: for pacing
  // finer than a tick. The default follows the tick.
  virtual uint64_t MonotonicMicros() { return uint64_t{TickCount()} * 1000u; }
  // Waits the given time, or less when the wake rings (Woken, the ring
  // taken) or its stop is requested (Stopped). The default rounds up to
  // whole ticks and hears only the stop; a clock that threads wait on
  // overrides it.
  [[nodiscard]] virtual WaitEnd WaitFor(WakeSignal& wake, std::chrono::microseconds duration) {
    if (const WaitEnd now = wake.Poll(); now != WaitEnd::TimedOut) return now;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    return WaitFor(wake.stop(), static_cast<uint32_t>(std::max<decltype(ms)>(ms, 0)));
  }
};

class SystemClock final : public Clock {
 public:
  uint32_t TickCount() override;
  int64_t Now() override;
  [[nodiscard]] WaitEnd WaitFor(const StopSignal& stop, uint32_t milliseconds) override;
  uint64_t MonotonicMicros() override;
  [[nodiscard]] WaitEnd WaitFor(WakeSignal& wake, std::chrono::microseconds duration) override;
};

}  // namespace veltra
