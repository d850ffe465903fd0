#pragma once
// A log for faults that a peer can repeat at will (garbage on the link): the
// first one is written as it is, later ones are counted and summed up in one
// line at most once a minute, so a noisy master cannot flood the log.

#include <cstdint>
#include <string>
#include <string_view>

#include "log/logger.h"
#include "platform/clock.h"

namespace veltra {

inline constexpr uint32_t kRepeatSummaryIntervalMs = 60 * 1000;

// One thread only (the loop thread, which reads the link).
class RepeatLimitedLog final : public Logger {
 public:
  RepeatLimitedLog(Logger& log, Clock& clock) : log_(log), clock_(clock) {}

  void Write(LogScope scope, std::string_view message) override;
  // Writes the summary of the repeats counted so far if a minute has passed
  // since the last line; called when nothing else may come for a while.
  void FlushIfDue();

 private:
  [[nodiscard]] bool Due(uint32_t now) const { return now - last_line_tick_ >= kRepeatSummaryIntervalMs; }
  void WriteSummary(uint32_t now);

  Logger& log_;
  Clock& clock_;
  bool logged_any_ = false;
  uint32_t last_line_tick_ = 0;
  unsigned repeats_ = 0;
  LogScope latest_scope_ = LogScope::PanelAndFile;
  std::string latest_;
};

}  // namespace veltra
