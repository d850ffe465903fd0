#pragma once
// A log for faults that a peer can repeat at will (garbage on the link). Each
// kind of fault (the format its line is made from) has a budget of its own:
// a burst of ten of a kind is written whole, later ones of that kind are
// counted and summed up in one line at most once a minute, until a minute
// passes without one and the kind is news again. So a noisy master cannot
// flood the log, nor can one fault it repeats hide the others.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "log/logger.h"
#include "platform/clock.h"

namespace veltra {

inline constexpr uint32_t kRepeatSummaryIntervalMs = 60 * 1000;
// Lines of one kind written whole, within a minute, before they are only counted.
inline constexpr unsigned kRepeatBurst = 10;

// One thread only (the loop thread, which reads the link).
class RepeatLimitedLog final : public Logger {
 public:
  RepeatLimitedLog(Logger& log, Clock& clock) : log_(log), clock_(clock) {}

  // A line without its format is a kind of its own.
  void Write(LogScope scope, std::string_view message) override { WriteOfKind(scope, message, message); }
  void WriteOfKind(LogScope scope, std::string_view kind, std::string_view message) override;
  // Writes the summary of every kind whose repeats have waited a minute, and
  // forgets the kinds that have been quiet for one; called when nothing else
  // may come for a while.
  void FlushIfDue();

 private:
  struct Kind {
    uint32_t since = 0;    // tick of the first line of its minute, or of its last summary
    unsigned written = 0;  // lines written whole since then
    unsigned repeats = 0;  // lines counted since then
    LogScope latest_scope = LogScope::PanelAndFile;
    std::string latest;

    static Kind StartingAt(uint32_t now) {
      Kind kind;
      kind.since = now;
      return kind;
    }
  };

  [[nodiscard]] static bool Due(const Kind& kind, uint32_t now) {
    return now - kind.since >= kRepeatSummaryIntervalMs;
  }
  void WriteSummary(Kind& kind, uint32_t now);

  Logger& log_;
  Clock& clock_;
  // By format: as many as the link's fault lines have formats.
  std::map<std::string, Kind, std::less<>> kinds_;
};

}  // namespace veltra
