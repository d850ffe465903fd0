/*
 * Runs a reconnect timer against a simulated millisecond clock, so an hour of link time needs no
 * real waiting. Run advances the clock, copies it into the fake station, lets a script change the
 * station and then ticks the timer. The timer answers through calls on the station, which records
 * the attempts and counts the closings. The tests compare those records and the captured log lines
 * with the expected schedule.
 */
#include "link/connection_timer.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/log_capture.h"

namespace veltra {
namespace {

struct Attempt {
  uint32_t at;
  size_t server;
};

// Closing the link or starting an attempt leaves link_state as it was, so a test has to set it.
// StartAttempt stores `now` and `current` as they stand, so the clock must be set before the tick,
// and a server move shows in the record just when it comes before the attempt.
class FakeStation : public ReconnectTarget {
 public:
  LinkState LinkStateNow() const override { return link_state; }
  size_t ServerCount() const override { return servers; }
  size_t CurrentServer() const override { return current; }
  void MoveToServer(size_t index) override { current = index; }
  void CloseLink() override { ++closes; }
  SocketError PrepareSocketEvents() override { return create_error; }
  void StartAttempt() override { attempts.push_back({now, current}); }

  LinkState link_state = LinkState::Down;
  size_t servers = 2;
  size_t current = 0;
  int closes = 0;
  SocketError create_error = SocketError::None;
  uint32_t now = 0;
  std::vector<Attempt> attempts;
};

class ConnectionTimerTest : public ::testing::Test {
 protected:
  // Ticks every 100 ms for the given time; `script` may change the station
  // before each tick.
  void Run(uint32_t milliseconds, const std::function<void(uint32_t elapsed)>& script = nullptr) {
    // The first tick passes elapsed 0 although the clock has already moved 100 ms, so Run(100) is
    // exactly one tick. A change made by the script is seen by the timer at that same clock
    // reading.
    for (uint32_t elapsed = 0; elapsed < milliseconds; elapsed += 100) {
      now_ += 100;
      station_.now = now_;
      if (script) script(elapsed);
      timer_.Tick(now_, station_);
    }
  }

  std::vector<std::string> Messages() { return capture_.Messages(); }

  test::LogCapture capture_;
  // Built from capture_.log, so capture_ has to stay declared above it.
  ConnectionTimer timer_{capture_.log};
  FakeStation station_;
  uint32_t now_ = 1000;
};

void ExpectSilentMasterSchedule(const std::vector<Attempt>& attempts) {
  // The start-up attempt was on server 0; the retries follow.
  const std::vector<size_t> servers = {0, 0, 0, 1, 1, 1, 0};
  // Six retries fit into 100 s: at 15.1, 30.1, 45.1, 60.1, 75.1 and 90.1 s.
  ASSERT_GE(attempts.size(), servers.size() - 1);
  for (size_t i = 0; i + 1 < servers.size(); ++i) {
    EXPECT_EQ(attempts[i].server, servers[i + 1]) << "attempt " << i + 2;
    if (i > 0) {
      EXPECT_EQ(attempts[i].at - attempts[i - 1].at, 15000u) << "attempt " << i + 2;
    }
  }
}

TEST_F(ConnectionTimerTest, SilentMasterRotatesAfterThreeAttemptsFifteenSecondsApart) {
  const uint32_t start = now_;
  Run(100000);
  ExpectSilentMasterSchedule(station_.attempts);
  EXPECT_EQ(station_.attempts[0].at - start, 15100u);  // 13 s window and 2 s pause after the first tick
  const auto messages = Messages();
  EXPECT_EQ(messages[0], "连接超时，系统将自动与服务器重新建立连接，请稍候...");
  EXPECT_EQ(station_.closes, static_cast<int>(station_.attempts.size()));
}

TEST_F(ConnectionTimerTest, ScheduleHoldsAcrossTheTickWrap) {
  // The counter wraps about 40 s in, between the retries at 30.1 and 45.1 s; unsigned subtraction
  // still gives 15000 across the wrap.
  now_ = 0xFFFFFFFFu - 40000;
  Run(100000);
  ExpectSilentMasterSchedule(station_.attempts);
}

TEST_F(ConnectionTimerTest, ConnectionLostAfterAnHourMovesToTheOtherServerTwoSecondsLater) {
  // Up from the first second, lost after an hour.
  uint32_t lost_at = 0;
  // The 5 s after the loss cover the 2 s pause but not a further attempt, hence exactly one
  // record.
  Run(3600 * 1000 + 5000, [&](uint32_t elapsed) {
    station_.link_state = elapsed >= 1000 && elapsed < 3600 * 1000 ? LinkState::Up : LinkState::Down;
    if (elapsed == 3600 * 1000) lost_at = now_;
  });
  ASSERT_EQ(station_.attempts.size(), 1u);
  EXPECT_EQ(station_.attempts[0].server, 1u);
  EXPECT_EQ(station_.attempts[0].at - lost_at, 2000u);
  EXPECT_EQ(Messages().back(), "通信状态出错，系统将自动与服务器重新建立连接，请稍候...");
}

TEST_F(ConnectionTimerTest, ConnectionLostFiveSecondsAfterItsAttemptWaitsTenSeconds) {
  // With one server there is nowhere to rotate to, so the next attempt must stay on index 0.
  station_.servers = 1;
  Run(20000);  // a silent first attempt, retried at 15.1 s
  ASSERT_EQ(station_.attempts.size(), 1u);
  const uint32_t attempt = station_.attempts[0].at;
  uint32_t lost_at = 0;
  Run(30000, [&](uint32_t) {
    const uint32_t since = now_ - attempt;
    station_.link_state = since >= 1000 && since < 5000 ? LinkState::Up : LinkState::Down;
    if (since == 5000) lost_at = now_;
  });
  ASSERT_GE(station_.attempts.size(), 2u);
  EXPECT_EQ(station_.attempts[1].at - lost_at, 10000u);
  EXPECT_EQ(station_.attempts[1].at - attempt, 15000u);
  EXPECT_EQ(station_.attempts[1].server, 0u);
}

TEST_F(ConnectionTimerTest, NoServerIsLoggedAtEveryTickAndNothingIsRead) {
  station_.servers = 0;
  Run(16000);
  EXPECT_TRUE(station_.attempts.empty());
  const auto messages = Messages();
  EXPECT_EQ(messages.back(), "没有配置任何服务器，无法建立连接，系统退出！");
  EXPECT_GE(std::count(messages.begin(), messages.end(), messages.back()), 5);
  EXPECT_EQ(station_.current, 0u);
}

TEST_F(ConnectionTimerTest, SignalsThatCannotBeMadeAreRetriedAtTheNextTick) {
  station_.create_error = SocketError{24};  // EMFILE, carried as it is
  Run(15200);
  EXPECT_TRUE(station_.attempts.empty());
  EXPECT_EQ(Messages().back(), "TCP SOCKET 创建失败,ErrorNo:24\n 系统退出");
  station_.create_error = SocketError::None;
  // One tick is enough: the failed preparation must not start another 15 s wait.
  Run(100);
  EXPECT_EQ(station_.attempts.size(), 1u);
}

TEST_F(ConnectionTimerTest, NotStartedStationIsLeftAlone) {
  station_.link_state = LinkState::NotStarted;
  Run(60000);
  EXPECT_TRUE(station_.attempts.empty());
  EXPECT_EQ(station_.closes, 0);
}

}  // namespace
}  // namespace veltra
