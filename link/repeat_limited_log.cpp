/*
 * Thins out repeated faults: Write and FlushIfDue share one count of pending repeats and measure
 * the minute from the last line written, whole or summary.
 */
#include "link/repeat_limited_log.h"

namespace veltra {

void RepeatLimitedLog::Write(LogScope scope, std::string_view message) {
  const uint32_t now = clock_.TickCount();
  // A fault after a quiet minute is news again and is written whole.
  if (!logged_any_ || (repeats_ == 0 && Due(now))) {
    logged_any_ = true;
    last_line_tick_ = now;
    log_.Write(scope, message);
    return;
  }
  ++repeats_;
  latest_scope_ = scope;
  latest_.assign(message);
  if (Due(now)) WriteSummary(now);
}

void RepeatLimitedLog::FlushIfDue() {
  const uint32_t now = clock_.TickCount();
  if (repeats_ > 0 && Due(now)) WriteSummary(now);
}

void RepeatLimitedLog::WriteSummary(uint32_t now) {
  // Unsigned subtraction stays right when the tick count wraps; 61999 ms gives 61, as the fraction
  // is cut off.
  const unsigned seconds = (now - last_line_tick_) / 1000;
  log_.Write(latest_scope_, Format("%u秒内又发生%u次同类错误，最近一次：%s", seconds, repeats_, latest_.c_str()));
  repeats_ = 0;
  latest_.clear();
  last_line_tick_ = now;
}

}  // namespace veltra
