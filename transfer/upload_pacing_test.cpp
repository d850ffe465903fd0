#include "transfer/upload_pacing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "transfer/upload_test_fixture.h"

namespace veltra {
namespace {


TEST(UploadRateTest, PassIntervalFollowsThePacketAndTheSpeed) {
  UploadRate rate;
  EXPECT_EQ(rate.PassInterval(), kDefaultPassInterval);
  EXPECT_EQ(rate.ChunkSize(), 4074u);
  rate.RecomputePassInterval();
  EXPECT_EQ(rate.PassInterval(), 512u);

  EXPECT_TRUE(rate.SetMaxPacketSize(2048));
  rate.RecomputePassInterval();
  EXPECT_EQ(rate.PassInterval(), 256u);
  EXPECT_TRUE(rate.SetMaxSpeed(4096000));
  rate.RecomputePassInterval();
  EXPECT_EQ(rate.PassInterval(), 4u);
  // Cut toward zero, never below a millisecond.
  EXPECT_TRUE(rate.SetMaxSpeed(3000000));
  rate.RecomputePassInterval();
  EXPECT_EQ(rate.PassInterval(), 5u);
  EXPECT_TRUE(rate.SetMaxSpeed(1000000000));
  rate.RecomputePassInterval();
  EXPECT_EQ(rate.PassInterval(), kMinPassInterval);

  EXPECT_FALSE(rate.SetMaxPacketSize(22));
  EXPECT_FALSE(rate.SetMaxPacketSize(4097));
  EXPECT_FALSE(rate.SetMaxSpeed(0));
  EXPECT_EQ(rate.MaxPacketSize(), 2048);
  EXPECT_TRUE(rate.SetMaxPacketSize(23));
  EXPECT_EQ(rate.ChunkSize(), 1u);
}

// Beyond a second between chunks the passes keep to the bound and the chunk
// skips passes; the chunks never come closer than the master's rate allows.
struct SlowRateCase {
  int64_t packet;
  int64_t speed;
  uint32_t interval;
  uint32_t passes_per_chunk;
};

TEST(UploadRateTest, ASlowSpeedBoundsThePassAndSpreadsTheChunksOverPasses) {
  const SlowRateCase cases[] = {
      {4096, 64000, 512, 1},        // the default: one chunk a pass
      {4096, 32768, 1000, 1},       // a second exactly: still one chunk a pass
      {4096, 32000, 512, 2},        // 1024 ms between chunks
      {2048, 7000, 780, 3},         // 2340 ms
      {4096, 3, 1000, 10923},       // 10922666 ms, rounded up to whole seconds
      {23, 1, 1000, 184},           // the smallest packet at MaxIPUpSpeed 1
      {4096, 1, 1000, 32768},       // MaxIPUpSpeed 1: nine hours a chunk
  };
  for (const SlowRateCase& c : cases) {
    UploadRate rate;
    ASSERT_TRUE(rate.SetMaxPacketSize(c.packet));
    ASSERT_TRUE(rate.SetMaxSpeed(c.speed));
    rate.RecomputePassInterval();
    EXPECT_EQ(rate.PassInterval(), c.interval) << c.packet << " " << c.speed;
    EXPECT_EQ(rate.PassesPerChunk(), c.passes_per_chunk) << c.packet << " " << c.speed;
    EXPECT_LE(rate.PassInterval(), kMaxPassInterval);
    EXPECT_GE(int64_t{rate.PassInterval()} * rate.PassesPerChunk(), c.packet * 8000 / c.speed);
  }
}

TEST(ReadDecimalTest, ReadsLikeTheMasterWritesIt) {
  EXPECT_EQ(ReadDecimal("64000"), 64000);
  EXPECT_EQ(ReadDecimal("  2048"), 2048);
  EXPECT_EQ(ReadDecimal("\t12ab"), 12);
  EXPECT_EQ(ReadDecimal("1 2"), 1);
  EXPECT_EQ(ReadDecimal(""), 0);
  EXPECT_EQ(ReadDecimal("x1"), 0);
  EXPECT_EQ(ReadDecimal("-5"), 0);
  EXPECT_EQ(ReadDecimal("+5"), 0);
  EXPECT_GT(ReadDecimal("99999999999999999999999"), int64_t{INT32_MAX});
}

// The send thread's loop as the station runs it, on simulated time: wait
// until the pass is due (arriving up to `lateness` microseconds late, as a
// real wake-up does), then a pass that sends full packets while the budget
// allows. Records when each packet went.
class BudgetLoop {
 public:
  BudgetLoop(const UploadRate& rate, uint64_t start) : rate_(rate), scheduler_(rate), now_(start) {}

  void RunFor(uint64_t micros, uint64_t lateness = 0, uint32_t seed = 1) {
    std::mt19937 random(seed);
    const uint64_t end = now_ + micros;
    while (now_ < end) {
      const uint64_t wait = scheduler_.WaitBefore(now_);
      max_wait_ = std::max(max_wait_, wait);
      now_ += wait + (lateness == 0 ? 0 : random() % (lateness + 1));
      if (now_ >= end) break;
      scheduler_.BeginPass(now_);
      while (scheduler_.budget().AllowsPacket()) {
        scheduler_.budget().Spend(static_cast<size_t>(rate_.MaxPacketSize()));
        sends_.push_back(now_);
      }
      scheduler_.EndPass(true);
    }
  }
  const std::vector<uint64_t>& sends() const { return sends_; }
  uint64_t now() const { return now_; }
  uint64_t max_wait() const { return max_wait_; }
  PassScheduler& scheduler() { return scheduler_; }

 private:
  const UploadRate& rate_;
  PassScheduler scheduler_;
  uint64_t now_;
  uint64_t max_wait_ = 0;
  std::vector<uint64_t> sends_;
};

void SetRate(UploadRate& rate, int64_t packet, int64_t speed) {
  rate.SetMaxPacketSize(packet);
  rate.SetMaxSpeed(speed);
  rate.RecomputePassInterval();
}

// Over three seconds, with wake-ups up to 300 us late, every rate from
// 64 kbit/s to 100 Mbit/s is kept to within 1 %, and over no stretch of time
// does the upload run ahead of the rate by more than the burst.
TEST(UploadBudgetTest, KeepsEveryRateWithinAPercent) {
  for (const int64_t speed : {64000LL, 512000LL, 1000000LL, 4096000LL, 10000000LL, 20000000LL, 50000000LL,
                              100000000LL}) {
    for (const uint64_t lateness : {uint64_t{0}, uint64_t{300}}) {
      UploadRate rate;
      SetRate(rate, 4096, speed);
      const uint64_t start = 5000000;
      BudgetLoop loop(rate, start);
      // Long enough for 40 packets at the slowest rate.
      loop.RunFor(std::max<uint64_t>(3000000, static_cast<uint64_t>(40 * 4096 * 8 * 1000000LL / speed)), lateness,
                  static_cast<uint32_t>(speed));
      // The first packet goes at the first pass, on the full budget; the
      // rate counts from there to the last packet.
      ASSERT_GE(loop.sends().size(), 40u);
      EXPECT_LE(loop.sends().front(), start + lateness);
      const double seconds = static_cast<double>(loop.sends().back() - loop.sends().front()) / 1e6;
      const double achieved = static_cast<double>(loop.sends().size() - 1) * 4096 * 8 / seconds;
      EXPECT_NEAR(achieved / static_cast<double>(speed), 1.0, 0.01) << speed << " late " << lateness;
      const double burst = std::max(4096.0 * 8, static_cast<double>(speed) * kUploadBurstMicros / 1e6);
      for (size_t i = 0; i < loop.sends().size(); i += 97) {
        const double elapsed = static_cast<double>(loop.sends()[i] - start) / 1e6;
        const double sent = static_cast<double>(i) * 4096 * 8;
        ASSERT_LE(sent, static_cast<double>(speed) * elapsed + burst) << speed << " at packet " << i;
      }
      EXPECT_LE(loop.max_wait(), uint64_t{kMaxPassInterval} * 1000);
    }
  }
}

// Slow rates: packets never closer than the master's spacing, and passes
// still at least once a second, even at MaxIPUpSpeed 1.
TEST(UploadBudgetTest, SlowRatesSpaceThePacketsAndBoundThePass) {
  struct Case {
    int64_t packet;
    int64_t speed;
    uint64_t spacing_us;
  };
  const Case cases[] = {
      {4096, 64000, 512000},
      {2048, 7000, 2340571},
      {4096, 1, 32768000000},
  };
  for (const Case& c : cases) {
    UploadRate rate;
    SetRate(rate, c.packet, c.speed);
    BudgetLoop loop(rate, 1000);
    loop.RunFor(std::min<uint64_t>(c.spacing_us * 5, 20000000), 50);
    EXPECT_LE(loop.max_wait(), uint64_t{kMaxPassInterval} * 1000) << c.speed;
    for (size_t i = 1; i < loop.sends().size(); ++i) {
      EXPECT_GE(loop.sends()[i] - loop.sends()[i - 1], c.spacing_us) << c.speed << " packet " << i;
    }
  }
}

// A long stall (the link was down, the queue full) is followed by one burst
// of at most the bounded budget, then the plain rate again.
TEST(UploadBudgetTest, AStallIsFollowedByABoundedBurstOnly) {
  for (const int64_t speed : {64000LL, 20000000LL}) {
    UploadRate rate;
    SetRate(rate, 4096, speed);
    UploadBudget budget(rate);
    budget.Refill(0);
    budget.Spend(4096);
    budget.Refill(60000000);  // a minute later
    int burst = 0;
    while (budget.AllowsPacket()) {
      budget.Spend(4096);
      ++burst;
    }
    const auto most = std::max<int64_t>(1, speed * static_cast<int64_t>(kUploadBurstMicros) / 1000000 / (4096 * 8));
    EXPECT_EQ(burst, most) << speed;
    EXPECT_GT(budget.MicrosUntilPacket(), 0u);
  }
}

TEST(UploadBudgetTest, TheSendQueueGrowsWithTheRateWithinItsBounds) {
  struct Case {
    int64_t speed;
    size_t limit;
  };
  const Case cases[] = {
      {64000, kMinSendQueue},
      {1000000, kMinSendQueue},
      {10000000, 50000},
      {100000000, 500000},
      {INT32_MAX, kMaxSendQueue},
  };
  for (const Case& c : cases) {
    UploadRate rate;
    SetRate(rate, 4096, c.speed);
    EXPECT_EQ(SendQueueLimitFor(rate), c.limit) << c.speed;
  }
}

// A short last chunk costs only its bytes; before the master's first limit
// the budget runs at a full packet every kDefaultPassInterval.
TEST(UploadBudgetTest, PacketsCostTheirOwnBytesAndTheDefaultPaceHolds) {
  UploadRate rate;
  EXPECT_EQ(rate.PaceBitsPerSecond(), 4096 * 8 * 1000 / int64_t{kDefaultPassInterval});
  UploadBudget budget(rate);
  budget.Refill(0);
  ASSERT_TRUE(budget.AllowsPacket());
  budget.Spend(4096);
  EXPECT_EQ(budget.MicrosUntilPacket(), uint64_t{kDefaultPassInterval} * 1000);
  budget.Refill(uint64_t{kDefaultPassInterval} * 1000);
  budget.Spend(1024);  // a quarter packet leaves three quarters of the budget
  budget.Refill(uint64_t{kDefaultPassInterval} * 1000 + 50000);
  EXPECT_TRUE(budget.AllowsPacket());
}

// Without an upload waiting, passes come an idle interval after the last one
// began, whatever woke that one early; an upload waiting for its budget
// brings the pass forward to the moment the budget allows a packet.
TEST(PassSchedulerTest, IdlePassesFollowTheLastPassAndAWaitingUploadComesSooner) {
  UploadRate rate;
  SetRate(rate, 4096, 20000000);  // pass interval 1 ms: the idle pass keeps to 200 ms
  PassScheduler scheduler(rate);
  EXPECT_EQ(scheduler.WaitBefore(7000), 0u);  // the first pass at once
  scheduler.BeginPass(7000);
  scheduler.EndPass(false);
  EXPECT_EQ(scheduler.WaitBefore(7000), uint64_t{kDefaultPassInterval} * 1000);
  EXPECT_EQ(scheduler.WaitBefore(57000), uint64_t{kDefaultPassInterval} * 1000 - 50000);
  // A pass woken 30 ms in restarts the idle interval from there.
  scheduler.BeginPass(37000);
  scheduler.EndPass(false);
  EXPECT_EQ(scheduler.WaitBefore(37000), uint64_t{kDefaultPassInterval} * 1000);
  EXPECT_EQ(scheduler.WaitBefore(1000000), 0u);

  // An upload that has spent its budget waits the budget's time only.
  scheduler.BeginPass(2000000);
  while (scheduler.budget().AllowsPacket()) scheduler.budget().Spend(4096);
  scheduler.EndPass(true);
  const uint64_t wait = scheduler.WaitBefore(2000000);
  EXPECT_GT(wait, 0u);
  EXPECT_LE(wait, uint64_t{4096} * 8 * 1000000 / 20000000 + 1);

  // At 64 kbit/s the idle pass is the rate's 512 ms; at 1 bit/s a second.
  SetRate(rate, 4096, 64000);
  scheduler.EndPass(false);
  EXPECT_EQ(scheduler.WaitBefore(2000000), 512000u);
  SetRate(rate, 4096, 1);
  EXPECT_EQ(scheduler.WaitBefore(2000000), uint64_t{kMaxPassInterval} * 1000);
}

// The longest wait of the Send Thread's loop is a pass at MaxIPUpSpeed 1: a
// second. A stop a moment into it ends it at once, on the real clock, and so
// does a ring of the wake signal.
TEST(PassSchedulerTest, AStopOrAWakeEndsTheWaitForThePassAtTheSlowestRate) {
  UploadRate rate;
  SetRate(rate, 4096, 1);
  PassScheduler scheduler(rate);
  SystemClock clock;
  scheduler.BeginPass(clock.MonotonicMicros());
  scheduler.budget().Spend(4096);
  scheduler.EndPass(true);
  const std::chrono::microseconds wait(scheduler.WaitBefore(clock.MonotonicMicros()));
  ASSERT_GE(wait, std::chrono::milliseconds(kMaxPassInterval - 50));
  for (const bool stop_it : {false, true}) {
    StopSignal stop;
    WakeSignal wake(stop);
    const auto start = std::chrono::steady_clock::now();
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (stop_it) {
        stop.Request();
      } else {
        wake.Notify();
      }
    });
    const WaitEnd end = clock.WaitFor(wake, wait);
    const auto waited = std::chrono::steady_clock::now() - start;
    other.join();
    EXPECT_EQ(end, stop_it ? WaitEnd::Stopped : WaitEnd::Woken);
    EXPECT_LT(waited, std::chrono::milliseconds(500));
  }
}

// The whole pass of file work driven by the scheduler on a test clock in
// which each packet takes 30 ms to hand over: the upload still runs at the
// set rate, since the budget counts the time the packets took.
class SlowSender : public test::RecordingSender {
 public:
  explicit SlowSender(test::TestClock& clock) : clock_(clock) {}
  bool SendPacket(const void* packet, int length, bool no_wait) override {
    clock_.SetTick(clock_.TickCount() + 30);
    ticks.push_back(clock_.TickCount());
    return RecordingSender::SendPacket(packet, length, no_wait);
  }
  std::vector<uint32_t> ticks;

 private:
  test::TestClock& clock_;
};

TEST(SendCyclePacingTest, UploadRunsAtTheSetRateWhateverThePassCosts) {
  test::UploadStation s;
  s.clock_.SetTick(0xFFFFF000u);
  SlowSender sender(s.clock_);
  FileUploader uploader(s.transfers_, s.conf_, s.rate_, sender, s.display_, s.log_, s.clock_, [&s] { return s.log_.DayFilePath(); });
  s.Limit("MaxIPUpPktSize", "2048");
  s.Limit("MaxIPUpSpeed", "64000");
  const test::Bytes file = test::RandomBytes(2026 * 20, 3);
  s.PutFile("a.txt", file);
  s.ListBack(test::Entry("A.TXT", 0, FF_UPLOAD | FF_STATION, static_cast<uint32_t>(file.size()), 0,
                         static_cast<int32_t>(test::UploadStation::kFileTime)),
             1);
  uploader.OnUploadRequest(test::ReceiveStation::Decoded(PKT_FILE_REQUEST, [] {
    test::Bytes payload(kFileRequestSize, 0);
    payload[0] = 1;
    return payload;
  }()));

  PassScheduler scheduler(s.rate_);
  const StopSignal stop;
  WakeSignal wake(stop);
  const uint32_t start = s.clock_.TickCount();
  for (int pass = 0; pass < 25; ++pass) {
    const std::chrono::microseconds wait(scheduler.WaitBefore(s.clock_.MonotonicMicros()));
    ASSERT_EQ(s.clock_.WaitFor(wake, wait), WaitEnd::TimedOut);
    scheduler.BeginPass(s.clock_.MonotonicMicros());
    scheduler.EndPass(SendCycle(s.clock_.Now(), scheduler.budget(), s.transfers_, s.conf_, s.receiver_,
                                s.preparation_, uploader));
  }
  const std::vector<test::Bytes> data = sender.OfType(PKT_FILE_DATA);
  ASSERT_EQ(data.size(), 20u);
  // The begin and the first chunk in the first pass, at once; then a chunk
  // every 256 ms, each 30 ms into its pass, although every packet costs 30 ms.
  ASSERT_EQ(sender.ticks.size(), 21u);
  EXPECT_EQ(sender.ticks[0] - start, 30u);
  EXPECT_EQ(sender.ticks[1] - start, 60u);
  for (size_t i = 2; i < sender.ticks.size(); ++i) EXPECT_EQ(sender.ticks[i] - start, 256u * (i - 1) + 30u) << i;
  test::Bytes sent;
  for (const test::Bytes& packet : data) sent.insert(sent.end(), packet.begin() + 22, packet.end());
  EXPECT_EQ(sent, file);
}

}  // namespace
}  // namespace veltra
