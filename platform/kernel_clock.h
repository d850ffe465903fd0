#pragma once
// The kernel's clock as the station keeps it: whether a time service keeps it
// synchronised, and setting it to the master's instant.

#include <cstdint>

#include "platform/system_services.h"

namespace veltra {

// True when the kernel reports its clock synchronised (an NTP service keeps it).
[[nodiscard]] bool IsKernelClockSynchronised();
// Sets CLOCK_REALTIME to the instant (seconds since 1970 UTC).
[[nodiscard]] ClockSetResult SetKernelClock(int64_t utc_seconds);

}  // namespace veltra
