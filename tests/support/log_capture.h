#pragma once
// A real event log for tests: a temporary installation with bin/ and log/,
// the log fixed there over a test clock, and the lines it queued for the
// info panel read back without their stamps.

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "log/event_log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clock.h"

namespace veltra::test {

// Takes the lines an event log queues for its panel and keeps every one, as
// the station's info panel does.
class PanelRecorder {
 public:
  explicit PanelRecorder(EventLog& log);
  // Every panel line so far, stamped, oldest first.
  const std::vector<std::string>& Lines();
  // How many times the log said that lines were waiting.
  size_t Notices() const { return notices_; }

 private:
  EventLog& log_;
  std::vector<std::string> lines_;
  std::atomic<size_t> notices_{0};
};

class LogCapture {
 public:
  explicit LogCapture(int64_t now = 1700000000);

  // Every panel line so far, stamps cut off.
  std::vector<std::string> Messages();
  // The day file of the clock's current date, as UTF-8.
  std::string FileText();
  // Its lines, stamps cut off.
  std::vector<std::string> FileLines();

  TempDir dir;
  TestClock clock;
  EventLog log{clock};
  PanelRecorder panel{log};
};

// A panel line without its "HH:MM:SS  " stamp (lines without one stay whole).
std::string WithoutStamp(const std::string& line);

}  // namespace veltra::test
