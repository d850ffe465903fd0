/*
 * Checks that the flag fails softly before Create, keeps its state until Reset, and wakes a poll()
 * on its descriptor from another thread.
 */
#include "net/pollable_flag.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>

namespace veltra {
namespace {

TEST(PollableFlag, StaysSetUntilReset) {
  PollableFlag flag;
  EXPECT_FALSE(flag.valid());
  EXPECT_FALSE(flag.Set());
  EXPECT_FALSE(flag.IsSet());
  ASSERT_EQ(flag.Create(), SocketError::None);
  EXPECT_FALSE(flag.IsSet());
  EXPECT_TRUE(flag.Set());
  EXPECT_TRUE(flag.Set());
  EXPECT_TRUE(flag.IsSet());
  EXPECT_TRUE(flag.IsSet());  // looking does not consume it
  flag.Reset();               // one reset clears any number of sets
  EXPECT_FALSE(flag.IsSet());
  flag.Reset();
  EXPECT_FALSE(flag.IsSet());
}

TEST(PollableFlag, WakesAPollFromAnotherThread) {
  PollableFlag flag;
  ASSERT_EQ(flag.Create(), SocketError::None);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(flag.Set());
  });
  pollfd entry{flag.fd(), POLLIN, 0};
  // The 5000 ms only bound the wait: a lost wake makes poll() return 0 and fail the test instead
  // of hanging it.
  EXPECT_EQ(poll(&entry, 1, 5000), 1);
  setter.join();
  EXPECT_TRUE(flag.IsSet());
}

}  // namespace
}  // namespace veltra
