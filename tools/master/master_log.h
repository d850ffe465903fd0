#pragma once
// The master's own log: one UTF-8 line per event, stamped with the local date
// and time to the millisecond, written to standard output and, when a file is
// given, appended to that file too. Callable from any thread. Both scopes
// go to the same places: the master has no panel.

#include <string>
#include <string_view>

#include "log/logger.h"
#include "platform/mutex.h"
#include "platform/unique_fd.h"

namespace veltra {

class MasterLog final : public Logger {
 public:
  MasterLog() = default;
  MasterLog(const MasterLog&) = delete;
  MasterLog& operator=(const MasterLog&) = delete;

  // Appends every later line to the file as well; false when it cannot be
  // opened (errno tells why).
  [[nodiscard]] bool OpenFile(const std::string& path) EXCLUDES(write_lock_);

  void Line(std::string_view text) EXCLUDES(write_lock_);
  void Write(LogScope, std::string_view message) override { Line(message); }

  // "2024-05-01 12:00:00.123  " for the given instant in milliseconds.
  static std::string Stamp(int64_t unix_millis);

 private:
  // Guards the writes, so that lines of different threads never mix. The
  // innermost lock of the master: nothing else is taken while it is held.
  Mutex write_lock_;
  UniqueFd file_ GUARDED_BY(write_lock_);
};

// Text from outside (the wire, a certificate) made safe for one log line:
// control characters become \xNN, everything else is kept.
std::string Printable(std::string_view text);

}  // namespace veltra
