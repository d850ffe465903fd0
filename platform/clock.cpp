/*
 * Reads the system's monotonic and calendar clocks, and turns each wait's duration into a
 * steady_clock deadline that the signal then waits for.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>

namespace veltra {

uint32_t SystemClock::TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Summed in 64 bits so that only the final cast wraps: 4294967 s and 296 ms make 2^32 and return
  // 0.
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

int64_t SystemClock::Now() { return static_cast<int64_t>(std::time(nullptr)); }

uint64_t SystemClock::MonotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

WaitEnd SystemClock::WaitFor(WakeSignal& wake, std::chrono::microseconds duration) {
  return wake.WaitUntil(std::chrono::steady_clock::now() + duration);
}

WaitEnd SystemClock::WaitFor(const StopSignal& stop, uint32_t milliseconds) {
  // Fixed once, before the wait begins.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  return stop.WaitUntil(deadline) ? WaitEnd::Stopped : WaitEnd::TimedOut;
}

}  // namespace veltra
