/*
 * Reads and sets the kernel's clock through Linux system calls.
 */
#include "platform/kernel_clock.h"

#include <sys/timex.h>

#include <ctime>

namespace veltra {

bool IsKernelClockSynchronised() {
  timex tx{};
  // The zeroed modes field makes this a pure query that adjusts nothing.
  const int state = adjtimex(&tx);
  return state != -1 && state != TIME_ERROR && (tx.status & STA_UNSYNC) == 0;
}

ClockSetResult SetKernelClock(int64_t utc_seconds) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(utc_seconds);
  return clock_settime(CLOCK_REALTIME, &ts) == 0 ? ClockSetResult::Set : ClockSetResult::Refused;
}

}  // namespace veltra
