#pragma once
// Time as the station sees it: a wrapping millisecond tick for intervals and
// the calendar time for stamps and file dates. Handed to every object that
// needs either, so that tests can drive time.

#include <cstdint>

namespace veltra {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds of a monotonic clock, wrapping at 2^32; only differences mean anything.
  virtual uint32_t TickCount() = 0;
  // Seconds since 1970-01-01 00:00 UTC.
  virtual int64_t Now() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
};

class SystemClock final : public Clock {
 public:
  uint32_t TickCount() override;
  int64_t Now() override;
  void Sleep(uint32_t milliseconds) override;
};

}  // namespace veltra
