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

bool Push(SendQueue& queue, const std::string& bytes) { return queue.Push(bytes.data(), bytes.size()).queued; }

// A writer that takes everything and records each offer's bytes.
struct OfferLog {
  SendQueue::Writer AsWriter() {
    return [this](const unsigned char* bytes, size_t length) -> std::optional<size_t> {
      offers.emplace_back(reinterpret_cast<const char*>(bytes), length);
      return length;
    };
  }
  std::vector<std::string> offers;
};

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
  EXPECT_FALSE(queue.PushPastLimit("DONE", 4));  // a drain is due: no wake
  EXPECT_FALSE(Push(queue, "more"));

  FakeWriter writer(100);
  EXPECT_FALSE(queue.Drain(writer.AsWriter()).stalled);
  EXPECT_EQ(writer.written, "dataDONE");
}

TEST(SendQueue, PartlyWrittenBatchIsOfferedAgainFromTheSameAddress) {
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
  ASSERT_FALSE(writer.offers.empty());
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

// Consecutive whole blocks leave together, in order, as long as they fit in
// one TLS record; a block never straddles two writes, and one larger than a
// record goes alone.
TEST(SendQueue, JoinsWholeBlocksIntoWritesOfAtMostOneRecord) {
  constexpr size_t kBatch = SendQueue::kBatchBytes;
  const std::string a(4090, 'a'), b(4090, 'b'), c(4090, 'c'), d(4090, 'd'), e(4090, 'e');
  const std::string big(kBatch + 10, 'B'), tail = "tail";
  SendQueue queue;
  for (const std::string* block : {&a, &b, &c, &d, &e, &big, &tail}) ASSERT_TRUE(Push(queue, *block));

  OfferLog log;
  EXPECT_FALSE(queue.Drain(log.AsWriter()).stalled);
  ASSERT_EQ(log.offers.size(), 4u);
  EXPECT_EQ(log.offers[0], a + b + c + d);  // 16360 bytes: a fifth would not fit
  EXPECT_EQ(log.offers[1], e);              // the big block does not fit behind it
  EXPECT_EQ(log.offers[2], big);
  EXPECT_EQ(log.offers[3], tail);
}

// Written blocks are used again for later pushes: each round's packets,
// shorter and longer than those before them, leave exactly as pushed,
// nothing of an earlier packet with them.
TEST(SendQueue, BlocksUsedAgainCarryOnlyTheirOwnBytes) {
  SendQueue queue;
  std::string pushed, expected;
  const size_t sizes[] = {4096, 16, 4096, 3000, 1, 4096, 5000, 7};
  for (int round = 0; round < 4; ++round) {
    pushed.clear();
    for (size_t i = 0; i < std::size(sizes); ++i) {
      const std::string packet(sizes[(i + static_cast<size_t>(round)) % std::size(sizes)],
                               static_cast<char>('a' + round * 8 + static_cast<int>(i)));
      ASSERT_TRUE(Push(queue, packet));
      pushed += packet;
    }
    OfferLog log;
    EXPECT_FALSE(queue.Drain(log.AsWriter()).stalled);
    std::string written;
    for (const std::string& offer : log.offers) written += offer;
    ASSERT_EQ(written, pushed) << round;
  }
}

// A TLS write that must be retried has to be offered the same bytes again:
// blocks queued while a batch is half written wait for the next batch.
TEST(SendQueue, BatchInProgressTakesNothingQueuedAfterIt) {
  SendQueue queue;
  ASSERT_TRUE(Push(queue, "first"));
  ASSERT_TRUE(Push(queue, "second"));
  FakeWriter writer(3);
  EXPECT_TRUE(queue.Drain(writer.AsWriter()).stalled);
  ASSERT_TRUE(Push(queue, "third"));

  OfferLog log;
  EXPECT_FALSE(queue.Drain(log.AsWriter()).stalled);
  ASSERT_EQ(log.offers.size(), 2u);
  EXPECT_EQ(log.offers[0], "stsecond");
  EXPECT_EQ(log.offers[1], "third");
}

// A sender that keeps pace with the socket must not hold the worker in one
// drain for ever: blocks queued while a drain writes are taken up to its
// allowance, and the rest waits for the next drain.
TEST(SendQueue, ADrainTakesBlocksQueuedDuringItOnlyUpToItsAllowance) {
  SendQueue queue;
  const std::string block(SendQueue::kBatchBytes, 'x');
  ASSERT_TRUE(Push(queue, block));
  size_t written = 0;
  const auto drained = queue.Drain([&](const unsigned char*, size_t length) -> std::optional<size_t> {
    const SendQueue::PushOutcome pushed = queue.Push(block.data(), block.size());  // the sender keeps up
    EXPECT_TRUE(pushed.queued);
    EXPECT_FALSE(pushed.wake_writer);
    written += length;
    return length;
  });
  EXPECT_FALSE(drained.stalled);
  EXPECT_TRUE(drained.more);
  EXPECT_EQ(written, SendQueue::kDrainBytes);

  OfferLog log;
  const auto next = queue.Drain(log.AsWriter());
  EXPECT_FALSE(next.more) << "nothing was queued during this one";
  ASSERT_FALSE(log.offers.empty());
  EXPECT_EQ(log.offers.back(), block);
}

// The worker is woken only when a block finds nothing left to write; a block
// that finds a drain due or stalled is taken by that drain. Each step of the
// table pushes (or drains) and says whether the push asked for a wake.
TEST(SendQueue, AsksForAWakeOnlyWhenTheQueueHadNothingToWrite) {
  SendQueue queue;
  queue.SetLimit(6);
  FakeWriter writer(0);
  auto push = [&](const std::string& bytes) { return queue.Push(bytes.data(), bytes.size()); };

  EXPECT_TRUE(push("ab").wake_writer);
  EXPECT_FALSE(push("cd").wake_writer);
  EXPECT_FALSE(queue.PushPastLimit("ef", 2));
  EXPECT_FALSE(push("refused").queued);  // full: neither queued nor a wake

  writer.AddRoom(3);  // the drain stalls inside its batch
  EXPECT_TRUE(queue.Drain(writer.AsWriter()).stalled);
  EXPECT_FALSE(push("gh").wake_writer);

  writer.AddRoom(100);
  EXPECT_FALSE(queue.Drain(writer.AsWriter()).stalled);
  EXPECT_TRUE(queue.PushPastLimit("ij", 2));  // emptied: the next block wakes again
  EXPECT_FALSE(push("kl").wake_writer);
  EXPECT_FALSE(queue.Drain(writer.AsWriter()).stalled);
  EXPECT_EQ(writer.written, "abcdefghijkl");

  // Clear leaves nothing to write: the next block wakes.
  ASSERT_TRUE(push("mn").wake_writer);
  queue.Clear();
  EXPECT_TRUE(push("op").wake_writer);
}

}  // namespace
}  // namespace veltra
