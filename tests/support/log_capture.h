#pragma once
// A real event log for tests: a temporary installation with bin/ and log/,
// the log fixed there, over a test host and a test clock, and the lines it
// showed read back without their stamps.

#include <filesystem>
#include <string>
#include <vector>

#include "log/event_log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_host.h"

namespace veltra::test {

class LogCapture {
 public:
  explicit LogCapture(int64_t now = 1700000000);

  // Drains the panel queue and returns every panel line so far, stamps cut off.
  std::vector<std::string> Messages();
  // The day file of the clock's current date, as UTF-8.
  std::string FileText();

  TempDir dir;
  TestHost host;
  TestClock clock;
  EventLog log{host, clock};
};

// A panel line without its "HH:MM:SS  " stamp (lines without one stay whole).
std::string WithoutStamp(const std::string& line);

}  // namespace veltra::test
