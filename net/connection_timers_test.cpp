/*
 * Drives ConnectionTimers with ticks chosen by hand, so no test here sleeps or reads a clock.
 * Apart from the PollTimeout conversion, a test starts the timers, notes traffic, lets TakeDue
 * report the expired ones, then asks UntilNextDue for the wait that remains. TakeDue also starts
 * expired timers again, so the order of these calls is part of what is checked.
 */
#include "net/connection_timers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>

namespace veltra {
namespace {

constexpr uint32_t kWrapsSoon = 0xFFFFFFF0u;  // 16 ms before the tick wraps to 0

// The due fields hold the whole time since the last activity, not the overshoot, and are empty for
// a timer that is not due. A period of 0 turns its timer off.
struct Case {
  const char* name;
  uint32_t start;          // the tick of the connection
  uint32_t last_activity;  // the tick of the last write and the last receipt
  uint32_t now;
  ConnectionTimers::Periods periods;
  std::optional<uint32_t> idle_due;
  std::optional<uint32_t> receive_due;
  std::optional<uint32_t> next;  // after the due timers have started again
};

TEST(ConnectionTimers, DueTimersAndTheNextTimeOutOverTickValues) {
  const Case cases[] = {
      {"both off", 1000, 1000, 900000, {0, 0}, {}, {}, {}},
      {"neither due yet", 1000, 1000, 1100, {200, 300}, {}, {}, 100},
      {"idle due exactly at its period", 1000, 1000, 1200, {200, 300}, 200, {}, 100},
      {"both due: both start again", 1000, 1000, 1400, {200, 300}, 400, 400, 200},
      {"receive time-out alone", 1000, 1000, 1299, {0, 300}, {}, {}, 1},
      {"activity just before the wrap, now after it", kWrapsSoon, kWrapsSoon + 8, 20, {50, 100}, {}, {}, 22},
      {"due across the wrap", kWrapsSoon, kWrapsSoon, 40, {50, 100}, 56, {}, 44},
      {"receive due across the wrap", kWrapsSoon, kWrapsSoon, 100, {0, 100}, {}, 116, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionTimers timers;
    timers.Start(c.start, c.periods.idle_interval);
    // After Start alone the idle timer is due at once, so the elapsed times need the activity
    // noted here. Across the wrap, 40 - 0xFFFFFFF0 is 56 in uint32_t.
    timers.NoteWrite(c.last_activity);
    timers.NoteReceive(c.last_activity);
    const ConnectionTimers::Due due = timers.TakeDue(c.now, c.periods, false);
    EXPECT_EQ(due.idle, c.idle_due);
    EXPECT_EQ(due.receive_timeout, c.receive_due);
    // Asked only after TakeDue: in the row due across the wrap, idle has restarted with 50 left
    // and the receive timer has 100 - 56 = 44, so 44 is next.
    EXPECT_EQ(timers.UntilNextDue(c.now, c.periods), c.next);
  }
}

TEST(ConnectionTimers, IdleIsDueAtOnceOnANewConnectionAlsoWhenTheStartWrapsBelowZero) {
  for (const uint32_t start : {5000u, 20u, 0u}) {
    SCOPED_TRACE(start);
    ConnectionTimers timers;
    timers.Start(start, 50);
    const ConnectionTimers::Periods periods{50, 0};
    EXPECT_EQ(timers.TakeDue(start, periods, false).idle, 50u);
    // Then one full interval, not at once again.
    EXPECT_FALSE(timers.TakeDue(start + 49, periods, false).idle);
    EXPECT_EQ(timers.UntilNextDue(start + 49, periods), 1u);
    // Counted from the start, not from the call at 49: a pass that finds nothing due leaves the
    // timer running.
    EXPECT_EQ(timers.TakeDue(start + 60, periods, false).idle, 60u);
  }
}

TEST(ConnectionTimers, PausedReadingHoldsTheReceiveTimeOutBack) {
  ConnectionTimers timers;
  const ConnectionTimers::Periods periods{0, 300};
  timers.Start(kWrapsSoon, 0);
  // Long past the time-out, but paused: the count starts again at each pass.
  EXPECT_FALSE(timers.TakeDue(kWrapsSoon + 1000, periods, true).receive_timeout);
  EXPECT_EQ(timers.UntilNextDue(kWrapsSoon + 1000, periods), 300u);
  EXPECT_FALSE(timers.TakeDue(kWrapsSoon + 1299, periods, false).receive_timeout);
  EXPECT_EQ(timers.TakeDue(kWrapsSoon + 1300, periods, false).receive_timeout, 300u);
}

TEST(ConnectionTimers, PollTimeOutWaitsForeverWithoutATimerAndStaysPositive) {
  EXPECT_EQ(ConnectionTimers::PollTimeout(std::nullopt), -1);
  EXPECT_EQ(ConnectionTimers::PollTimeout(0u), 0);
  EXPECT_EQ(ConnectionTimers::PollTimeout(15000u), 15000);
  // A plain cast to int would make this -1, which poll() takes as no time-out at all.
  EXPECT_EQ(ConnectionTimers::PollTimeout(UINT32_MAX), INT_MAX);
}

}  // namespace
}  // namespace veltra

namespace veltra {
namespace {

// The stall runs only while a write waits, and a byte taken starts it again.
TEST(ConnectionTimersTest, SendStallCountsOnlyWhileAWriteWaitsWithoutProgress) {
  ConnectionTimers timers;
  const ConnectionTimers::Periods periods{0, 1000};
  timers.Start(0, 0);
  timers.NoteReceive(900);
  EXPECT_FALSE(timers.TakeDue(900, periods, false, false).send_stalled) << "nothing waits";
  timers.NoteReceive(1800);
  // With no write waiting, the pass at 900 moved the stall's start there, so 1000 - (1800 - 900)
  // leaves 100. The receive timer, fresh at 1800, has its full 1000.
  EXPECT_EQ(timers.UntilNextDue(1800, periods, true), 100u) << "the stall counts from 900";
  timers.NoteSendProgress(1500);
  timers.NoteReceive(2400);
  EXPECT_FALSE(timers.TakeDue(2400, periods, false, true).send_stalled) << "a byte went at 1500";
  timers.NoteReceive(2500);
  const ConnectionTimers::Due due = timers.TakeDue(2500, periods, false, true);
  EXPECT_FALSE(due.receive_timeout) << "the peer still talks";
  EXPECT_EQ(due.send_stalled, 1000u);
}

}  // namespace
}  // namespace veltra
