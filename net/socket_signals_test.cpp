/*
 * Exercises the eventfd signal on one thread, from before Create to repeated resets, and then
 * across two threads through poll() on its descriptor.
 */
#include "net/socket_signals.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>

namespace veltra {
namespace {

TEST(ManualResetSignal, StaysSetUntilReset) {
  ManualResetSignal signal;
  EXPECT_FALSE(signal.valid());
  EXPECT_FALSE(signal.Set());
  EXPECT_FALSE(signal.IsSet());
  ASSERT_EQ(signal.Create(), 0);
  EXPECT_FALSE(signal.IsSet());
  EXPECT_TRUE(signal.Set());
  EXPECT_TRUE(signal.Set());
  EXPECT_TRUE(signal.IsSet());
  EXPECT_TRUE(signal.IsSet());  // looking does not consume it
  signal.Reset();               // one reset clears any number of sets
  EXPECT_FALSE(signal.IsSet());
  // The counter is already 0; the non-blocking read gets EAGAIN and returns.
  signal.Reset();
  EXPECT_FALSE(signal.IsSet());
}

TEST(ManualResetSignal, WakesAPollFromAnotherThread) {
  ManualResetSignal signal;
  ASSERT_EQ(signal.Create(), 0);
  std::thread setter([&] {
    // The delay lets the poll below start first; if it does not, the signal stays set and poll
    // still returns 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    signal.Set();
  });
  pollfd entry{signal.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&entry, 1, 5000), 1);
  setter.join();
  EXPECT_TRUE(signal.IsSet());
}

}  // namespace
}  // namespace veltra
