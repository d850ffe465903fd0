#include "transfer/upload_pacing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "transfer/upload_test_fixture.h"

namespace veltra {
namespace {

using ::testing::ElementsAre;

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

// The send thread's loop as the station runs it: wait until the pass is
// due, then a pass that itself takes some time.
class PassLoop {
 public:
  PassLoop(uint32_t start_tick, const UploadRate& rate) : clock_(1700000000, start_tick), scheduler_(rate) {}

  // Runs passes of the given lengths; returns the tick at which each began.
  std::vector<uint32_t> Run(const std::vector<uint32_t>& pass_lengths) {
    std::vector<uint32_t> starts;
    for (const uint32_t length : pass_lengths) {
      EXPECT_EQ(clock_.WaitFor(stop_, scheduler_.WaitBefore(clock_.TickCount())), WaitEnd::TimedOut);
      starts.push_back(clock_.TickCount());
      if (scheduler_.ThisPass() == ChunkTurn::Due) chunk_starts_.push_back(clock_.TickCount());
      clock_.SetTick(clock_.TickCount() + length);
    }
    return starts;
  }
  // The starts of the passes that carried a chunk turn.
  const std::vector<uint32_t>& chunk_starts() const { return chunk_starts_; }
  test::TestClock& clock() { return clock_; }

 private:
  test::TestClock clock_;
  StopSignal stop_;
  PassScheduler scheduler_;
  std::vector<uint32_t> chunk_starts_;
};

std::vector<uint32_t> Gaps(const std::vector<uint32_t>& starts) {
  std::vector<uint32_t> gaps;
  for (size_t i = 1; i < starts.size(); ++i) gaps.push_back(starts[i] - starts[i - 1]);
  return gaps;
}

void SetRate(UploadRate& rate, int64_t packet, int64_t speed) {
  rate.SetMaxPacketSize(packet);
  rate.SetMaxSpeed(speed);
  rate.RecomputePassInterval();
}

TEST(PassSchedulerTest, TheTimeAPassTakesDoesNotStretchTheInterval) {
  UploadRate rate;
  SetRate(rate, 2048, 64000);  // 256 ms
  std::mt19937 random(7);
  std::vector<uint32_t> lengths(200);
  for (uint32_t& length : lengths) length = random() % 256;  // up to a whole interval
  for (const uint32_t start : {1000u, 0xFFFFFF00u, 0xFFFFFFFFu, 0x7FFFFFF0u}) {
    PassLoop loop(start, rate);
    const std::vector<uint32_t> starts = loop.Run(lengths);
    EXPECT_EQ(starts.front(), start + 256) << start;
    for (const uint32_t gap : Gaps(starts)) ASSERT_EQ(gap, 256u) << start;
    EXPECT_EQ(starts.back() - starts.front(), 199u * 256u) << start;
  }
}

TEST(PassSchedulerTest, APassThatRunsLateKeepsTheGrid) {
  UploadRate rate;
  SetRate(rate, 2048, 64000);
  PassLoop loop(0xFFFFFE00u, rate);  // across the wrap
  // A pass of 300 ms: the next starts at once, the one after back on the grid.
  const std::vector<uint32_t> starts = loop.Run({10, 300, 10, 10, 10});
  EXPECT_THAT(Gaps(starts), ElementsAre(256u, 300u, 212u, 256u));
  EXPECT_EQ(starts[4] - starts[0], 4u * 256u);
}

TEST(PassSchedulerTest, APassFarBehindStartsANewGridInsteadOfABurst) {
  UploadRate rate;
  SetRate(rate, 2048, 64000);
  PassLoop loop(0xFFFFFF80u, rate);
  // A pause of three seconds (the link was down): one pass at once, then
  // whole intervals again; never a run of passes to catch up.
  const std::vector<uint32_t> starts = loop.Run({10, 3000, 10, 10, 10});
  EXPECT_THAT(Gaps(starts), ElementsAre(256u, 3000u, 256u, 256u));
}

TEST(PassSchedulerTest, ANewIntervalTakesEffectAtTheNextPass) {
  UploadRate rate;
  SetRate(rate, 4096, 64000);  // 512 ms
  PassLoop loop(100, rate);
  std::vector<uint32_t> starts = loop.Run({5, 5});
  rate.SetMaxSpeed(512000);  // 64 ms
  rate.RecomputePassInterval();
  const std::vector<uint32_t> more = loop.Run({5, 5, 5});
  starts.insert(starts.end(), more.begin(), more.end());
  EXPECT_THAT(Gaps(starts), ElementsAre(512u, 64u, 64u, 64u));
}

TEST(PassSchedulerTest, ASlowRateGivesTheChunkOnePassInSeveral) {
  UploadRate rate;
  SetRate(rate, 2048, 7000);  // a chunk every 2340 ms: three passes of 780 ms
  PassLoop loop(0xFFFFF000u, rate);
  const std::vector<uint32_t> starts = loop.Run(std::vector<uint32_t>(12, 20));
  for (const uint32_t gap : Gaps(starts)) EXPECT_EQ(gap, 780u);
  // The first pass has its turn; then every third, 2340 ms apart.
  EXPECT_EQ(loop.chunk_starts().front(), starts.front());
  EXPECT_THAT(Gaps(loop.chunk_starts()), ElementsAre(2340u, 2340u, 2340u));

  // A faster rate: every pass has its turn again from the next one.
  SetRate(rate, 2048, 64000);
  const size_t before = loop.chunk_starts().size();
  loop.Run({20, 20, 20});
  EXPECT_EQ(loop.chunk_starts().size(), before + 3);
}

// The longest wait of the Send Thread's loop is a pass at MaxIPUpSpeed 1: a
// second now (it was nine hours). A stop a moment into it ends it at once,
// on the real clock.
TEST(PassSchedulerTest, AStopEndsTheWaitForThePassAtTheSlowestRate) {
  UploadRate rate;
  SetRate(rate, 4096, 1);
  PassScheduler scheduler(rate);
  SystemClock clock;
  StopSignal stop;
  const uint32_t wait = scheduler.WaitBefore(clock.TickCount());
  ASSERT_EQ(wait, kMaxPassInterval);
  const auto start = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.Request();
  });
  const WaitEnd end = clock.WaitFor(stop, wait);
  const auto waited = std::chrono::steady_clock::now() - start;
  stopper.join();
  EXPECT_EQ(end, WaitEnd::Stopped);
  EXPECT_LT(waited, std::chrono::milliseconds(500));
}

// The whole pass of file work driven by the scheduler on a test clock in
// which each packet takes 30 ms to hand over: the upload still runs at the
// set rate, one chunk per pass.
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
  FileUploader uploader(s.transfers_, s.conf_, s.rate_, sender, s.display_, s.log_, [&s] { return s.log_.DayFilePath(); });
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
  const uint32_t start = s.clock_.TickCount();
  for (int pass = 0; pass < 25; ++pass) {
    ASSERT_EQ(s.clock_.WaitFor(stop, scheduler.WaitBefore(s.clock_.TickCount())), WaitEnd::TimedOut);
    SendCycle(s.clock_.Now(), scheduler.ThisPass(), s.transfers_, s.conf_, s.receiver_, s.preparation_, uploader);
  }
  const std::vector<test::Bytes> data = sender.OfType(PKT_FILE_DATA);
  ASSERT_EQ(data.size(), 20u);
  // The begin and the first chunk in the first pass, then one chunk a pass,
  // each on its pass's deadline although every packet costs 30 ms.
  ASSERT_EQ(sender.ticks.size(), 21u);
  EXPECT_EQ(sender.ticks[0] - start, 256u + 30u);
  EXPECT_EQ(sender.ticks[1] - start, 256u + 60u);
  for (size_t i = 2; i < sender.ticks.size(); ++i) EXPECT_EQ(sender.ticks[i] - start, 256u * i + 30u) << i;
  test::Bytes sent;
  for (const test::Bytes& packet : data) sent.insert(sent.end(), packet.begin() + 22, packet.end());
  EXPECT_EQ(sent, file);
}

}  // namespace
}  // namespace veltra
