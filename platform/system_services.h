#pragma once
// What the station asks of the system beyond files and sockets: the clock,
// the desktop's opener, and the end of the process.

#include <cstdint>
#include <string>

namespace veltra {

enum class ClockSetResult { Set, Refused };

class SystemServices {
 public:
  virtual ~SystemServices() = default;

  // True when something else keeps the system clock (a synchronised time
  // service, or the operator's choice), so the station leaves it alone.
  virtual bool IsClockKept() = 0;
  // Sets the system clock to the instant (seconds since 1970 UTC).
  [[nodiscard]] virtual ClockSetResult SetSystemClock(int64_t utc_seconds) = 0;

  // Opens a received file with the desktop's opener; false when nothing was
  // opened. A host without a desktop opens nothing.
  [[nodiscard]] virtual bool OpenFile(const std::string& /*path*/) { return false; }
  // False for a host that never opens files (the service): a received notice
  // is then only logged with where it lies, not reported as a failed open.
  virtual bool HasOpener() const { return true; }

  // Ends the process at once with the status, without any clean-up.
  virtual void EndProcess(int status) = 0;
};

}  // namespace veltra
