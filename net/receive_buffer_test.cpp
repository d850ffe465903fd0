/*
 * Plays both sides of ReceiveBuffer on one thread: Append and PauseIfFull stand for the worker,
 * Take for the owner. The limit tests follow the pause from the check that begins it to the take
 * that asks for a wake. The last test compares the whole stream with what was sent, since dropping
 * the taken front must not lose or reorder bytes.
 */
#include "net/receive_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace veltra {
namespace {

void Append(ReceiveBuffer& buffer, const std::string& bytes) {
  buffer.Append(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Take(ReceiveBuffer& buffer, size_t length, bool* resume = nullptr) {
  std::string out(length, '\0');
  const ReceiveBuffer::Taken taken = buffer.Take(out.data(), length);
  if (resume != nullptr) *resume = taken.resume_reading;
  out.resize(taken.count);
  return out;
}

TEST(ReceiveBuffer, PausesAtTheLimitAndAsksForReadingAtHalfOfIt) {
  ReceiveBuffer buffer;
  buffer.SetLimit(8);
  Append(buffer, "0123456");
  EXPECT_FALSE(buffer.PauseIfFull());
  Append(buffer, "789");
  // Append itself refuses nothing, so the buffer can pass its limit: 7 + 3 = 10 bytes against 8.
  EXPECT_TRUE(buffer.PauseIfFull());
  EXPECT_TRUE(buffer.IsPaused());

  // Below the limit but above half of it: no wake for every packet taken.
  bool resume = true;
  EXPECT_EQ(Take(buffer, 2, &resume), "01");
  EXPECT_FALSE(resume) << "still at the limit";
  EXPECT_EQ(Take(buffer, 3, &resume), "234");
  EXPECT_FALSE(resume) << "5 bytes left: above half the limit";
  EXPECT_EQ(Take(buffer, 1, &resume), "5");
  EXPECT_TRUE(resume) << "4 bytes left: half the limit";
  // The worker looks again and goes on reading.
  EXPECT_FALSE(buffer.PauseIfFull());
  EXPECT_EQ(Take(buffer, 100, &resume), "6789");
  EXPECT_FALSE(resume) << "not paused: nobody to wake";
}

TEST(ReceiveBuffer, WithoutALimitNeverPausesAndALiftedLimitResumes) {
  ReceiveBuffer buffer;
  buffer.SetLimit(0);
  Append(buffer, std::string(1 << 20, 'x'));
  EXPECT_FALSE(buffer.PauseIfFull());

  buffer.SetLimit(4);
  EXPECT_TRUE(buffer.PauseIfFull());
  // Lifting the limit does not end the pause. The next Take reports it, because a paused buffer
  // with limit 0 asks for a resume whatever is left.
  buffer.SetLimit(0);
  bool resume = false;
  EXPECT_EQ(Take(buffer, 1, &resume), "x");
  EXPECT_TRUE(resume);
}

TEST(ReceiveBuffer, ClearEmptiesAndEndPauseLetsANewConnectionRead) {
  ReceiveBuffer buffer;
  buffer.SetLimit(2);
  Append(buffer, "abc");
  EXPECT_TRUE(buffer.PauseIfFull());
  buffer.Clear();
  EXPECT_EQ(buffer.Size(), 0u);
  // Clear drops the bytes but leaves the pause, so a new connection needs EndPause as well.
  EXPECT_TRUE(buffer.IsPaused());
  buffer.EndPause();
  EXPECT_FALSE(buffer.IsPaused());
  EXPECT_EQ(Take(buffer, 10), "");
}

// Reads and takes of uneven sizes, so that the taken front is dropped at many
// different points: every byte comes out once, in order.
TEST(ReceiveBuffer, KeepsTheStreamInOrderAcrossUnevenReadsAndTakes) {
  ReceiveBuffer buffer;
  buffer.SetLimit(0);
  std::string sent;
  std::string received;
  unsigned next = 0;
  for (size_t round = 0; round < 400; ++round) {
    std::string chunk;
    for (size_t i = 0; i < 1 + round * 37 % 5000; ++i) chunk += static_cast<char>(next++ * 131 % 251);
    Append(buffer, chunk);
    sent += chunk;
    // Up to round 113 each take asks for at least what was appended and empties the buffer. In
    // round 114 the sizes are 4219 in and 43 out, so a backlog of 4176 bytes begins.
    received += Take(buffer, 1 + round * 53 % 6000);
    ASSERT_EQ(buffer.Size(), sent.size() - received.size());
  }
  received += Take(buffer, sent.size());
  EXPECT_EQ(received, sent);
  EXPECT_EQ(buffer.Size(), 0u);
}

}  // namespace
}  // namespace veltra
