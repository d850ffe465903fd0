/*
 * Runs a PacketForwarder over two socket pairs, with the instants passed in by hand, so the delays
 * are checked without waiting. Packets written to the near end of one pair are read by the
 * forwarder at its far end, held, and written to the near end of the other pair. The test then
 * reads that pair's far end or the forwarder's counts.
 */
#include "bench/delay_line/packet_forwarder.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/unique_fd.h"

namespace veltra::bench {
namespace {

constexpr int64_t kMs = 1000000;

// Datagram socket pairs keep packet boundaries, as a TUN device does.
struct Pair {
  UniqueFd near;
  UniqueFd far;
};
Pair MakePair() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, fds), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void Send(int fd, const std::string& packet) {
  ASSERT_EQ(::write(fd, packet.data(), packet.size()), static_cast<ssize_t>(packet.size()));
}

// The sockets do not block, so an empty one fails the read at once and gives the marker text.
std::string Receive(int fd) {
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  return n < 0 ? std::string("<nothing>") : std::string(buffer, static_cast<size_t>(n));
}

TEST(PacketForwarder, HoldsPacketsForTheDelayAndDeliversThemWholeInOrder) {
  Pair in = MakePair();
  Pair out = MakePair();
  PacketForwarder forwarder(in.far.get(), out.near.get(), {.delay_ns = 25 * kMs}, 1 << 20);
  Send(in.near.get(), "first");
  Send(in.near.get(), std::string(1400, 'x'));
  Send(in.near.get(), "third");
  ASSERT_TRUE(forwarder.ReadAvailable(0));
  EXPECT_EQ(forwarder.NextDue(), 25 * kMs);

  EXPECT_TRUE(forwarder.DeliverDue(25 * kMs - 1));
  EXPECT_EQ(Receive(out.far.get()), "<nothing>");
  EXPECT_TRUE(forwarder.DeliverDue(25 * kMs));
  EXPECT_EQ(Receive(out.far.get()), "first");
  EXPECT_EQ(Receive(out.far.get()), std::string(1400, 'x'));
  EXPECT_EQ(Receive(out.far.get()), "third");
  EXPECT_EQ(forwarder.NextDue(), -1);
  EXPECT_EQ(forwarder.counts().packets, 3u);
  EXPECT_EQ(forwarder.counts().bytes, 1410u);
}

TEST(PacketForwarder, CountsWhatTheHeldLimitAndTheRateDrop) {
  Pair in = MakePair();
  Pair out = MakePair();
  {
    PacketForwarder forwarder(in.far.get(), out.near.get(), {.delay_ns = kMs}, 2500);
    // 1000 and 2000 held bytes fit under 2500; the third packet would make 3000 and is dropped.
    for (int i = 0; i < 3; ++i) Send(in.near.get(), std::string(1000, 'a'));
    ASSERT_TRUE(forwarder.ReadAvailable(0));
    EXPECT_EQ(forwarder.counts().held_drops, 1u);
    EXPECT_TRUE(forwarder.DeliverDue(kMs));
    EXPECT_EQ(forwarder.counts().packets, 2u);
  }
  // 8 Mbit/s with room for one waiting packet behind the one on the link.
  PacketForwarder limited(in.far.get(), out.near.get(),
                          {.delay_ns = 0, .rate_bits = 8000000, .backlog_limit_bytes = 2000}, 1 << 20);
  // At this rate 1000 bytes take 1 ms. The first two packets fill the backlog to exactly 2000,
  // which is still allowed, and fall due at 1 and 2 ms; the third would make it 3000.
  for (int i = 0; i < 3; ++i) Send(in.near.get(), std::string(1000, 'b'));
  ASSERT_TRUE(limited.ReadAvailable(0));
  EXPECT_EQ(limited.counts().rate_drops, 1u);
  EXPECT_TRUE(limited.DeliverDue(kMs));  // the first has been sent
  EXPECT_EQ(limited.counts().packets, 1u);
  EXPECT_EQ(limited.NextDue(), 2 * kMs);
}

}  // namespace
}  // namespace veltra::bench
