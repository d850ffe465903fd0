/*
 * Decides from three stored ticks which timers have run out and how long a wait may last. Start
 * and the Note calls set the ticks, TakeDue restarts those that ran out, and UntilNextDue with
 * PollTimeout turns the nearest into a poll wait.
 */
#include "net/connection_timers.h"

#include <algorithm>
#include <climits>

namespace veltra {

void ConnectionTimers::Start(uint32_t now, uint32_t idle_interval) {
  last_receive_ = now;
  last_send_progress_ = now;
  // May wrap below zero: 100 - 1000 gives 4294966396, and subtracting that from 100 gives 1000
  // again.
  last_write_ = now - idle_interval;
}

ConnectionTimers::Due ConnectionTimers::TakeDue(uint32_t now, Periods periods, bool receive_paused,
                                                bool send_waiting) {
  Due due;
  if (periods.idle_interval != 0) {
    const uint32_t elapsed = now - last_write_;
    if (elapsed >= periods.idle_interval) {
      due.idle = elapsed;
      last_write_ = now;
    }
  }
  if (periods.receive_timeout != 0) {
    if (receive_paused) last_receive_ = now;
    const uint32_t elapsed = now - last_receive_;
    if (elapsed >= periods.receive_timeout) {
      due.receive_timeout = elapsed;
      last_receive_ = now;
    }
    // Drags the start along while nothing waits, so a stall never includes idle time.
    if (!send_waiting) last_send_progress_ = now;
    const uint32_t stalled = now - last_send_progress_;
    if (stalled >= periods.receive_timeout) {
      due.send_stalled = stalled;
      last_send_progress_ = now;
    }
  }
  return due;
}

std::optional<uint32_t> ConnectionTimers::Remaining(uint32_t now, uint32_t since, uint32_t period) {
  if (period == 0) return std::nullopt;
  const uint32_t elapsed = now - since;
  // An overdue timer gives 0; the subtraction would wrap to a huge wait.
  return elapsed >= period ? 0 : period - elapsed;
}

std::optional<uint32_t> ConnectionTimers::UntilNextDue(uint32_t now, Periods periods, bool send_waiting) const {
  std::optional<uint32_t> next;
  const auto take = [&next](std::optional<uint32_t> due) {
    if (due && (!next || *due < *next)) next = due;
  };
  take(Remaining(now, last_write_, periods.idle_interval));
  take(Remaining(now, last_receive_, periods.receive_timeout));
  if (send_waiting) take(Remaining(now, last_send_progress_, periods.receive_timeout));
  return next;
}

int ConnectionTimers::PollTimeout(std::optional<uint32_t> milliseconds) {
  if (!milliseconds) return -1;
  // A larger value could turn negative as an int, which poll takes as no time-out.
  return static_cast<int>(std::min<uint32_t>(*milliseconds, INT_MAX));
}

}  // namespace veltra
