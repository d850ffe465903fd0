#pragma once
// System services for tests: the clock is never set (the instants are kept),
// files are never opened (the paths are kept), the process never ends.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_services.h"

namespace veltra::test {

class FakeSystem final : public SystemServices {
 public:
  bool clock_kept = false;
  bool clock_refused = false;
  bool open_succeeds = true;
  bool has_opener = true;

  bool IsClockKept() override { return clock_kept; }
  ClockSetResult SetSystemClock(int64_t utc_seconds) override;
  bool OpenFile(const std::string& path) override;
  bool HasOpener() const override { return has_opener; }
  void EndProcess(int status) override { end_status = status; }

  std::vector<int64_t> clock_settings;
  std::vector<std::string> opened_files;
  std::optional<int> end_status;
};

}  // namespace veltra::test
