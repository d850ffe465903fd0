/*
 * Runs ReadReadiness against real loopback sockets in several states: quiet, with data, closed by
 * the peer, reset, refused and already closed here. The fixture supplies a connected pair; where a
 * test acts on the server end, it waits until the kernel has shown the change to the client and
 * then reads the report, which itself does not wait.
 */
#include "net/socket_readiness.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net/socket_error_codes.h"
#include "platform/unique_fd.h"

namespace veltra {
namespace {

// A connected loopback TCP pair.
class TcpPair : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back for the connect below.
    ASSERT_EQ(bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_.get(), 1), 0);
    socklen_t length = sizeof address;
    getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    client_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The kernel completes the handshake from the listen queue, so this blocking connect returns
    // before accept is called and one thread can build both ends.
    ASSERT_EQ(connect(client_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    server_.reset(accept(listener_.get(), nullptr, nullptr));
    ASSERT_TRUE(server_);
  }
  // Waits until the client sees the events (or a second has passed).
  void AwaitOnClient(short events) {
    pollfd entry{client_.get(), events, 0};
    poll(&entry, 1, 1000);
  }

  UniqueFd listener_;
  UniqueFd client_;
  UniqueFd server_;
};

constexpr short kReadSide = POLLIN | POLLRDHUP;

TEST_F(TcpPair, QuietConnectionReportsNothingUnlessWritabilityIsAskedFor) {
  EXPECT_EQ(ReadReadiness(client_.get(), kReadSide, false).events, 0u);
  const ReadinessReport writable = ReadReadiness(client_.get(), kReadSide | POLLOUT, false);
  EXPECT_FALSE(writable.failed());
  EXPECT_EQ(writable.events, kEventWrite);
}

TEST_F(TcpPair, DataIsReadable) {
  ASSERT_EQ(write(server_.get(), "x", 1), 1);
  AwaitOnClient(POLLIN);
  const ReadinessReport report = ReadReadiness(client_.get(), kReadSide, false);
  EXPECT_EQ(report.events, kEventRead);
  EXPECT_EQ(FirstEventError(report), SocketError::None);
}

TEST_F(TcpPair, PeerFinIsACloseWithoutError) {
  server_.reset();
  AwaitOnClient(POLLRDHUP);
  const ReadinessReport report = ReadReadiness(client_.get(), kReadSide, false);
  // Only the close bit is tested, since end of stream also counts as readable and kEventRead may
  // be set beside it.
  EXPECT_TRUE((report.events & kEventClose) != 0);
  EXPECT_EQ(report.close_error, SocketError::None);
}

TEST_F(TcpPair, PeerResetIsACloseWith10054) {
  // Linger on with a time of 0 makes close send a reset instead of a FIN.
  const linger abort_at_once{1, 0};
  setsockopt(server_.get(), SOL_SOCKET, SO_LINGER, &abort_at_once, sizeof abort_at_once);
  server_.reset();
  AwaitOnClient(POLLIN);
  const ReadinessReport report = ReadReadiness(client_.get(), 0, false);  // errors need no asking
  EXPECT_TRUE((report.events & kEventClose) != 0);
  EXPECT_EQ(report.close_error, SocketError::ConnectionReset);
  EXPECT_EQ(FirstEventError(report), SocketError::ConnectionReset);
}

TEST(SocketReadiness, RefusedConnectIsAConnectEventWith10061) {
  // Bound but not listening: the port is held, so no other process can take it, and a connect to
  // it is refused.
  const UniqueFd bound(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(bound.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(bound.get(), reinterpret_cast<sockaddr*>(&address), &length);
  const UniqueFd client(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int started = connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  // A non-blocking connect usually returns with EINPROGRESS, and the refusal is then left as the
  // pending error for ReadReadiness to fetch.
  ASSERT_TRUE(started == 0 || errno == EINPROGRESS || errno == ECONNREFUSED);
  pollfd entry{client.get(), POLLOUT, 0};
  poll(&entry, 1, 1000);
  const ReadinessReport report = ReadReadiness(client.get(), POLLOUT, true);
  EXPECT_EQ(report.events, kEventConnect);
  EXPECT_EQ(report.connect_error, SocketError::ConnectionRefused);
}

TEST(SocketReadiness, ClosedDescriptorCannotBeRead) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The number stays in fd but names no open descriptor now, so poll() answers with POLLNVAL.
  close(fd);
  const ReadinessReport report = ReadReadiness(fd, POLLIN, false);
  EXPECT_TRUE(report.failed());
  EXPECT_EQ(report.failure, SocketError::NotASocket);
}

}  // namespace
}  // namespace veltra
