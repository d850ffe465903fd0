#include "bench/delay_line/delay_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace veltra::bench {
namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kUs = 1000;

TEST(DelaySchedule, WithoutARateEveryPacketOnlyTravels) {
  DelaySchedule schedule({.delay_ns = 300 * kMs});
  // Any number of bytes at once: nothing queues, nothing is dropped.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(schedule.Admit(5 * kMs, 65536), 305 * kMs);
  EXPECT_EQ(schedule.Admit(7 * kMs, 1), 307 * kMs);
}

TEST(DelaySchedule, PacketsQueueBehindEachOtherAtTheRate) {
  // 8 Mbit/s: one byte a microsecond.
  DelaySchedule schedule({.delay_ns = 25 * kMs, .rate_bits = 8000000, .backlog_limit_bytes = 1 << 20});
  struct Case {
    int64_t arrival;
    uint64_t bytes;
    int64_t due;
  };
  const std::vector<Case> cases = {
      {0, 1000, 25 * kMs + 1000 * kUs},             // idle link: its own sending time
      {0, 1000, 25 * kMs + 2000 * kUs},             // behind the first
      {500 * kUs, 500, 25 * kMs + 2500 * kUs},      // still behind
      {10 * kMs, 1500, 10 * kMs + 25 * kMs + 1500 * kUs},  // the link was idle again
  };
  for (const Case& c : cases) {
    EXPECT_EQ(schedule.Admit(c.arrival, c.bytes), c.due) << "arrival " << c.arrival;
  }
}

TEST(DelaySchedule, AFullBacklogDropsUntilTheLinkCatchesUp) {
  DelaySchedule schedule({.delay_ns = 0, .rate_bits = 8000000, .backlog_limit_bytes = 2500});
  EXPECT_TRUE(schedule.Admit(0, 1000));
  EXPECT_TRUE(schedule.Admit(0, 1000));
  EXPECT_EQ(schedule.BacklogBytes(0), 2000u);
  EXPECT_FALSE(schedule.Admit(0, 1000));  // 3000 bytes would wait
  EXPECT_EQ(schedule.Admit(1000 * kUs, 1000), 3000 * kUs);  // one has gone meanwhile
  // However small the limit, an idle link takes a packet larger than it.
  EXPECT_EQ(schedule.Admit(100 * kMs, 9000), 109 * kMs);
}

// Offered at twice the rate for a second, the line delivers at the rate: no
// rounding of the sending time adds up over thousands of packets.
TEST(DelaySchedule, AchievedRateIsTheSetRate) {
  for (const uint64_t rate : {64000ull, 10000000ull, 20000000ull, 100000000ull}) {
    DelaySchedule schedule({.delay_ns = 0, .rate_bits = rate, .backlog_limit_bytes = rate / 8});
    const uint64_t bytes_per_ms = rate / 8 / 1000 * 2;
    uint64_t admitted = 0;
    int64_t last_due = 0;
    for (int64_t ms = 0; ms < 1000; ++ms) {
      for (uint64_t sent = 0; sent < bytes_per_ms; sent += 1500) {
        if (const std::optional<int64_t> due = schedule.Admit(ms * kMs, 1500)) {
          admitted += 1500;
          last_due = *due;
        }
      }
    }
    const double achieved = static_cast<double>(admitted) * 8 / (static_cast<double>(last_due) / 1e9);
    EXPECT_NEAR(achieved / static_cast<double>(rate), 1.0, 0.001) << rate << " bit/s";
  }
}

}  // namespace
}  // namespace veltra::bench
