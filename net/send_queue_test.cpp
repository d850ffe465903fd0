#include "net/send_queue.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace veltra {
namespace {

// A writer that takes at most `room` bytes in all, then stalls; it records
// what it took and where each offer began.
class FakeWriter {
 public:
  explicit FakeWriter(size_t room) : room_(room) {}

  SendQueue::Writer AsWriter() {
    return [this](const unsigned char* bytes, size_t length) -> std::optional<size_t> {
      offers.push_back(bytes);
      if (room_ == 0) return std::nullopt;
      const size_t taken = std::min(length, room_);
      room_ -= taken;
      written.append(reinterpret_cast<const char*>(bytes), taken);
      return taken;
    };
  }
  void AddRoom(size_t bytes) { room_ += bytes; }

  std::string written;
  std::vector<const unsigned char*> offers;

 private:
  size_t room_;
};

bool Push(SendQueue& queue, const std::string& bytes) { return queue.Push(bytes.data(), bytes.size()); }

TEST(SendQueue, RefusesWhileAtTheLimitAndTakesAgainOnceDrained) {
  SendQueue queue;
  queue.SetLimit(10);
  EXPECT_TRUE(Push(queue, "0123456"));
  EXPECT_FALSE(queue.IsFull());
  EXPECT_TRUE(Push(queue, "789ab"));  // below the limit before it: taken, and now past it
  EXPECT_TRUE(queue.IsFull());
  EXPECT_FALSE(Push(queue, "refused"));

  FakeWriter writer(100);
  EXPECT_FALSE(queue.Drain(writer.AsWriter()).stalled);
  EXPECT_EQ(writer.written, "0123456789ab");
  EXPECT_FALSE(queue.IsFull());
  EXPECT_TRUE(Push(queue, "next"));
}

// A confirmation must not be lost to a queue that file data has filled: it
// goes in past the limit, in order, and the limit still holds for Push.
TEST(SendQueue, PushPastLimitQueuesWhileFullInOrder) {
  SendQueue queue;
  queue.SetLimit(4);
  EXPECT_TRUE(Push(queue, "data"));
  ASSERT_TRUE(queue.IsFull());
  queue.PushPastLimit("DONE", 4);
  EXPECT_FALSE(Push(queue, "more"));

  FakeWriter writer(100);
  EXPECT_FALSE(queue.Drain(writer.AsWriter()).stalled);
  EXPECT_EQ(writer.written, "dataDONE");
}

TEST(SendQueue, PartlyWrittenBlockIsOfferedAgainFromTheSameAddress) {
  SendQueue queue;
  ASSERT_TRUE(Push(queue, "abcdefgh"));
  ASSERT_TRUE(Push(queue, "ijkl"));
  FakeWriter writer(5);
  EXPECT_TRUE(queue.Drain(writer.AsWriter()).stalled);
  EXPECT_EQ(writer.written, "abcde");
  const unsigned char* first_offer = writer.offers.front();

  writer.AddRoom(100);
  writer.offers.clear();
  EXPECT_FALSE(queue.Drain(writer.AsWriter()).stalled);
  EXPECT_EQ(writer.written, "abcdefghijkl");
  ASSERT_GE(writer.offers.size(), 2u);
  EXPECT_EQ(writer.offers[0], first_offer + 5);  // TLS retries need the same bytes at the same place
}

TEST(SendQueue, ReportsADrainPastTheLowWaterMarkOnceEvenWhenAStallInterruptsIt) {
  SendQueue queue;
  queue.SetLowWater(4);
  ASSERT_TRUE(Push(queue, "0123"));
  ASSERT_TRUE(Push(queue, "4567"));
  FakeWriter writer(6);
  const auto stalled = queue.Drain(writer.AsWriter());
  EXPECT_TRUE(stalled.stalled);
  EXPECT_FALSE(stalled.reached_low_water);

  writer.AddRoom(100);
  const auto drained = queue.Drain(writer.AsWriter());
  EXPECT_FALSE(drained.stalled);
  EXPECT_TRUE(drained.reached_low_water);
  // Nothing new was queued: no second report.
  EXPECT_FALSE(queue.Drain(writer.AsWriter()).reached_low_water);

  // A drain that starts below the mark has nothing to report.
  ASSERT_TRUE(Push(queue, "ab"));
  EXPECT_FALSE(queue.Drain(writer.AsWriter()).reached_low_water);
  EXPECT_EQ(writer.written, "01234567ab");
}

TEST(SendQueue, ClearForgetsTheBlockInProgressToo) {
  SendQueue queue;
  ASSERT_TRUE(Push(queue, "old connection"));
  FakeWriter writer(3);
  EXPECT_TRUE(queue.Drain(writer.AsWriter()).stalled);
  queue.Clear();
  ASSERT_TRUE(Push(queue, "new"));
  writer.AddRoom(100);
  EXPECT_FALSE(queue.Drain(writer.AsWriter()).stalled);
  EXPECT_EQ(writer.written, "oldnew");
}

}  // namespace
}  // namespace veltra
