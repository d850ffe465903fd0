#include "net/ssl_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "net/socket_error_codes.h"
#include "tests/support/test_clock.h"
#include "tests/support/tls_peer.h"

namespace veltra {
namespace {

using namespace std::chrono_literals;
using test::TlsPeer;

constexpr auto kLimit = 5s;

// Hook records keep the number, as the link logs it.
constexpr long Number(SocketError error) { return ErrorNumber(error); }

enum class Hook { kSocketCreated, kConnect, kSend, kReceive, kIdle, kReceiveTimeout, kClose };

struct HookCall {
  Hook hook;
  long value;  // the error number or the elapsed milliseconds
  uint32_t tick;
};

// Records every hook with the clock's tick; tests wait on the record.
class RecordingSocket : public SSLSocket {
 public:
  explicit RecordingSocket(Clock& clock) : SSLSocket(clock), clock_(clock) {}

  // Set before the worker starts.
  std::string idle_message;                  // OnIdle sends it when not empty
  std::function<void()> on_connected;        // runs inside OnConnect(0)
  int send_buffer_size = 0;                  // SO_SNDBUF when not 0: writes meet a full socket soon

  std::vector<HookCall> Calls(Hook hook) {
    std::lock_guard lock(mutex_);
    std::vector<HookCall> matching;
    for (const auto& call : calls_) {
      if (call.hook == hook) matching.push_back(call);
    }
    return matching;
  }
  std::vector<Hook> Sequence() {
    std::lock_guard lock(mutex_);
    std::vector<Hook> hooks;
    for (const auto& call : calls_) hooks.push_back(call.hook);
    return hooks;
  }
  // Waits until the hook has been called count times; its calls so far.
  std::vector<HookCall> WaitFor(Hook hook, size_t count = 1, std::chrono::milliseconds limit = kLimit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return CountLocked(hook) >= count; });
    std::vector<HookCall> matching;
    for (const auto& call : calls_) {
      if (call.hook == hook) matching.push_back(call);
    }
    return matching;
  }
  // Waits for the next change of the record, up to the limit.
  void WaitForAnyChange(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const size_t seen = calls_.size();
    changed_.wait_for(lock, limit, [&] { return calls_.size() != seen; });
  }
  SocketError socket_option_result() {
    std::lock_guard lock(mutex_);
    return socket_option_result_;
  }
  bool peer_certificate_seen() {
    std::lock_guard lock(mutex_);
    return peer_certificate_seen_;
  }
  size_t max_buffered() {
    std::lock_guard lock(mutex_);
    return max_buffered_;
  }

 protected:
  void OnSocketCreated() override {
    const int on = 1;
    SocketError result = SetSocketOption(SO_KEEPALIVE, &on, sizeof on);
    if (result == SocketError::None && send_buffer_size != 0) {
      result = SetSocketOption(SO_SNDBUF, &send_buffer_size, sizeof send_buffer_size);
    }
    {
      std::lock_guard lock(mutex_);
      socket_option_result_ = result;
    }
    Note(Hook::kSocketCreated, 0);
  }
  void OnConnect(SocketError error) override {
    if (error == SocketError::None) {
      SSL* ssl = nullptr;
      if (GetBio() != nullptr) BIO_get_ssl(GetBio(), &ssl);
      std::lock_guard lock(mutex_);
      peer_certificate_seen_ = ssl != nullptr && SSL_get0_peer_certificate(ssl) != nullptr;
    }
    if (error == SocketError::None && on_connected) on_connected();
    Note(Hook::kConnect, ErrorNumber(error));
  }
  void OnSend(SocketError error) override { Note(Hook::kSend, ErrorNumber(error)); }
  void OnReceive(SocketError error) override {
    const size_t buffered = ReceiveBuffered();
    {
      std::lock_guard lock(mutex_);
      max_buffered_ = std::max(max_buffered_, buffered);
    }
    Note(Hook::kReceive, ErrorNumber(error));
  }
  void OnIdle(unsigned elapsed_ms) override {
    Note(Hook::kIdle, elapsed_ms);
    if (!idle_message.empty()) {
      EXPECT_TRUE(Send(idle_message.data(), static_cast<int>(idle_message.size())));
    }
  }
  void OnReceiveTimeout(unsigned elapsed_ms) override {
    Note(Hook::kReceiveTimeout, elapsed_ms);
    SSLSocket::OnReceiveTimeout(elapsed_ms);
  }
  void OnClose(SocketError error) override { Note(Hook::kClose, ErrorNumber(error)); }

 private:
  void Note(Hook hook, long value) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({hook, value, clock_.TickCount()});
    }
    changed_.notify_all();
  }
  size_t CountLocked(Hook hook) const {
    return static_cast<size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const HookCall& call) { return call.hook == hook; }));
  }

  Clock& clock_;
  std::mutex mutex_;  // guards everything below; no other lock is taken under it
  std::condition_variable changed_;
  std::vector<HookCall> calls_;
  SocketError socket_option_result_ = SocketError::NotASocket;
  bool peer_certificate_seen_ = false;
  size_t max_buffered_ = 0;
};

// Runs the socket's worker loop on a thread of its own; stops and joins it
// when it goes. Declare it after the socket.
class Worker {
 public:
  explicit Worker(SSLSocket& socket, std::function<void()> after_run = {}) : socket_(socket) {
    std::packaged_task<SocketError()> task([&socket, after_run] {
      const SocketError result = socket.Run();
      if (after_run) after_run();
      return result;
    });
    result_ = task.get_future();
    thread_ = std::thread(std::move(task));
  }
  ~Worker() {
    socket_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  std::optional<SocketError> Join(std::chrono::milliseconds limit) {
    if (result_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    thread_.join();
    return result_.get();
  }
  // CPU time the worker thread has used so far.
  std::chrono::microseconds CpuTime() {
    clockid_t id;
    timespec used{};
    if (pthread_getcpuclockid(thread_.native_handle(), &id) != 0 || clock_gettime(id, &used) != 0) return {};
    return std::chrono::seconds(used.tv_sec) + std::chrono::microseconds(used.tv_nsec / 1000);
  }

 private:
  SSLSocket& socket_;
  std::future<SocketError> result_;
  std::thread thread_;
};

// A thread that is joined when it goes, also when a test stops early; stop
// makes a body that may still be blocked give up first.
class JoiningThread {
 public:
  JoiningThread(std::function<void()> body, std::function<void()> stop)
      : stop_(std::move(stop)), thread_(std::move(body)) {}
  ~JoiningThread() {
    stop_();
    thread_.join();
  }
  JoiningThread(const JoiningThread&) = delete;
  JoiningThread& operator=(const JoiningThread&) = delete;

 private:
  std::function<void()> stop_;
  std::thread thread_;
};

sockaddr_in BoundAddress(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return address;
}

UniqueFd BoundLoopbackSocket() {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  return fd;
}

// A plain TCP peer on 127.0.0.1 and a free port.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 8) : fd_(BoundLoopbackSocket()) { listen(fd_.get(), backlog); }
  sockaddr_in Address() const { return BoundAddress(fd_.get()); }
  UniqueFd Accept(std::chrono::milliseconds limit = kLimit) {
    pollfd entry{fd_.get(), POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(limit.count())) != 1) return {};
    return UniqueFd(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  UniqueFd fd_;
};

void Connect(SSLSocket& socket, const sockaddr_in& address) {
  socket.Connect(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string ReadExactly(int fd, size_t count, std::chrono::milliseconds limit = kLimit) {
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char chunk[65536];
  while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 50) != 1) continue;
    const ssize_t n = recv(fd, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

// Takes everything the socket delivers until the text has arrived.
std::string ReadUntil(RecordingSocket& socket, size_t count, std::chrono::milliseconds limit = kLimit) {
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char chunk[3000];  // not a multiple of the socket's read size
  while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
    const unsigned n = socket.Read(chunk, sizeof chunk);
    if (n == 0) {
      if (!socket.Calls(Hook::kClose).empty()) break;
      socket.WaitForAnyChange(20ms);
      continue;
    }
    bytes.append(chunk, n);
  }
  return bytes;
}

template <typename Predicate>
bool Eventually(Predicate predicate, std::chrono::milliseconds limit = kLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Bytes that show a lost, doubled or reordered stretch at once.
std::string Pattern(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

// Numbered lines of digits, safe to pass through s_server's input.
std::string NumberedLines(size_t lines) {
  std::string text;
  text.reserve(lines * 8);
  char line[24];  // any size_t: up to 20 digits, the newline and the terminator
  for (size_t i = 0; i < lines; ++i) {
    std::snprintf(line, sizeof line, "%07zu\n", i);
    text += line;
  }
  return text;
}

SSL_CTX_Ptr ClientContext(const std::string& trusted_pem) {
  SSL_CTX_Ptr context(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  if (!trusted_pem.empty()) SSL_CTX_load_verify_locations(context.get(), trusted_pem.c_str(), nullptr);
  return context;
}

// --- Plain TCP ---

class PlainSocketTest : public ::testing::Test {
 protected:
  SystemClock clock_;
  RecordingSocket socket_{clock_};
  LoopbackListener listener_;
};

TEST_F(PlainSocketTest, CarriesDataBothWays) {
  Worker worker(socket_);
  Connect(socket_, listener_.Address());
  UniqueFd peer = listener_.Accept();
  ASSERT_GE(peer.get(), 0);
  ASSERT_EQ(socket_.WaitFor(Hook::kConnect).at(0).value, 0);
  EXPECT_EQ(socket_.State(), SocketState::Connected);
  EXPECT_FALSE(socket_.IsConnecting());
  EXPECT_EQ(socket_.socket_option_result(), SocketError::None);
  EXPECT_FALSE(socket_.peer_certificate_seen());

  ASSERT_TRUE(socket_.Send("hello", 5));
  EXPECT_EQ(ReadExactly(peer.get(), 5), "hello");
  ASSERT_TRUE(WriteAll(peer.get(), "world"));
  EXPECT_EQ(ReadUntil(socket_, 5), "world");
  EXPECT_EQ(socket_.Sequence().front(), Hook::kSocketCreated);
}

TEST_F(PlainSocketTest, WritesALargeQueueInOrderAndReportsTheLowWaterMark) {
  socket_.SetSendLowWater(4096);
  socket_.send_buffer_size = 4096;
  Worker worker(socket_);
  Connect(socket_, listener_.Address());
  UniqueFd peer = listener_.Accept();
  ASSERT_EQ(socket_.WaitFor(Hook::kConnect).at(0).value, 0);
  const std::string payload = Pattern(4 << 20);
  for (size_t at = 0; at < payload.size(); at += 8192) {
    ASSERT_TRUE(socket_.Send(payload.data() + at, 8192));
  }
  EXPECT_TRUE(ReadExactly(peer.get(), payload.size()) == payload);
  const auto sends = socket_.WaitFor(Hook::kSend);
  ASSERT_FALSE(sends.empty());
  for (const auto& call : sends) EXPECT_EQ(call.value, 0);
}

// Blocks from several threads at once, of many sizes, through a small socket
// buffer: the worker is woken only when a block finds the queue with nothing
// to write, and joins blocks into larger writes, yet each thread's blocks
// arrive whole, in order, none lost. Then one block at a time, each sent only
// once the last has arrived: every one of them finds the queue idle and must
// wake the worker itself.
TEST_F(PlainSocketTest, ConcurrentSendersLoseNoBlockAndOneAtATimeEachWakes) {
  socket_.send_buffer_size = 4096;
  Worker worker(socket_);
  Connect(socket_, listener_.Address());
  UniqueFd peer = listener_.Accept();
  ASSERT_EQ(socket_.WaitFor(Hook::kConnect).at(0).value, 0);

  // A block: thread number, sequence number (2 bytes each), length of the
  // filler (2 bytes), then the filler, which depends on all three.
  constexpr int kThreads = 4;
  constexpr int kBlocks = 3000;
  auto block = [](int thread, int sequence) {
    const size_t filler = static_cast<size_t>((sequence * 37 + thread * 11) % 700);
    std::string bytes = {static_cast<char>(thread), static_cast<char>(sequence >> 8), static_cast<char>(sequence),
                         static_cast<char>(filler >> 8), static_cast<char>(filler)};
    for (size_t i = 0; i < filler; ++i) bytes.push_back(static_cast<char>(i + static_cast<size_t>(sequence + thread)));
    return bytes;
  };
  size_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < kBlocks; ++n) total += block(t, n).size();
  }
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int n = 0; n < kBlocks; ++n) {
        const std::string bytes = block(t, n);
        socket_.SendPastLimit(bytes.data(), static_cast<int>(bytes.size()));
      }
    });
  }
  const std::string received = ReadExactly(peer.get(), total, 30s);
  for (std::thread& sender : senders) sender.join();
  ASSERT_EQ(received.size(), total);
  int next[kThreads] = {};
  for (size_t at = 0; at < received.size();) {
    ASSERT_LE(at + 5, received.size());
    const int thread = static_cast<unsigned char>(received[at]);
    ASSERT_LT(thread, kThreads) << "at " << at;
    const std::string expected = block(thread, next[thread]);
    ASSERT_EQ(received.compare(at, expected.size(), expected), 0) << "thread " << thread << " block " << next[thread];
    ++next[thread];
    at += expected.size();
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kBlocks) << "thread " << t;

  for (int n = 0; n < 200; ++n) {
    const std::string bytes = block(0, n);
    ASSERT_TRUE(socket_.Send(bytes.data(), static_cast<int>(bytes.size())));
    ASSERT_EQ(ReadExactly(peer.get(), bytes.size()), bytes) << "block " << n;
  }
}

TEST_F(PlainSocketTest, FullSendQueueRefusesAndQueuesNothing) {
  socket_.SetSendQueueLimit(10);
  Connect(socket_, listener_.Address());  // no worker yet: nothing drains the queue
  EXPECT_TRUE(socket_.Send(nullptr, 5));
  EXPECT_TRUE(socket_.Send("x", 0));
  EXPECT_FALSE(socket_.IsSendQueueFull());
  EXPECT_TRUE(socket_.Send("0123456", 7));
  EXPECT_TRUE(socket_.Send("789", 3));  // reaches the limit
  EXPECT_TRUE(socket_.IsSendQueueFull());
  EXPECT_FALSE(socket_.Send("refused", 7));

  Worker worker(socket_);
  UniqueFd peer = listener_.Accept();
  EXPECT_EQ(ReadExactly(peer.get(), 10), "0123456789");
  EXPECT_TRUE(Eventually([&] { return !socket_.IsSendQueueFull(); }));
  // Nothing of the refused block follows.
  pollfd entry{peer.get(), POLLIN, 0};
  EXPECT_EQ(poll(&entry, 1, 100), 0);
}

TEST_F(PlainSocketTest, ConnectWhileConnectedReports10037AndKeepsTheConnection) {
  Worker worker(socket_);
  Connect(socket_, listener_.Address());
  UniqueFd peer = listener_.Accept();
  ASSERT_EQ(socket_.WaitFor(Hook::kConnect).at(0).value, 0);

  Connect(socket_, listener_.Address());
  const auto connects = socket_.WaitFor(Hook::kConnect, 2);
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_EQ(connects[1].value, Number(SocketError::AlreadyInProgress));
  EXPECT_EQ(socket_.State(), SocketState::Connected);
  ASSERT_TRUE(socket_.Send("still", 5));
  EXPECT_EQ(ReadExactly(peer.get(), 5), "still");
  EXPECT_TRUE(socket_.Calls(Hook::kClose).empty());
}

TEST_F(PlainSocketTest, BadAddressLengthReports10014AndStaysIdle) {
  Worker worker(socket_);
  const sockaddr_in address = listener_.Address();
  socket_.Connect(reinterpret_cast<const sockaddr*>(&address), 8);
  ASSERT_EQ(socket_.WaitFor(Hook::kConnect).at(0).value, Number(SocketError::BadAddress));
  EXPECT_EQ(socket_.State(), SocketState::Idle);
  socket_.Connect(nullptr, 16);
  ASSERT_EQ(socket_.WaitFor(Hook::kConnect, 2).at(1).value, Number(SocketError::BadAddress));
  EXPECT_TRUE(socket_.Calls(Hook::kSocketCreated).empty());

  // The object is still good for a real connection.
  Connect(socket_, address);
  ASSERT_EQ(socket_.WaitFor(Hook::kConnect, 3).at(2).value, 0);
}

TEST_F(PlainSocketTest, RefusedConnectionReports10061) {
  UniqueFd unused = BoundLoopbackSocket();  // bound, never listening
  Worker worker(socket_);
  Connect(socket_, BoundAddress(unused.get()));
  ASSERT_EQ(socket_.WaitFor(Hook::kConnect).at(0).value, Number(SocketError::ConnectionRefused));
  EXPECT_TRUE(Eventually([&] { return socket_.State() == SocketState::Idle; }));
  EXPECT_TRUE(socket_.Calls(Hook::kClose).empty());
}

TEST_F(PlainSocketTest, CloseWhileConnectingCallsNoHookAndAllowsTheNextAttempt) {
  // A listener whose accept queue is full drops further SYNs: the attempt hangs.
  LoopbackListener full(0);
  UniqueFd filler(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in full_address = full.Address();
  ASSERT_EQ(connect(filler.get(), reinterpret_cast<const sockaddr*>(&full_address), sizeof full_address), 0);

  Worker worker(socket_);
  Connect(socket_, full_address);
  socket_.WaitFor(Hook::kSocketCreated);
  EXPECT_TRUE(socket_.IsConnecting());
  socket_.Close(false, SocketError::None);
  EXPECT_TRUE(Eventually([&] { return socket_.State() == SocketState::Idle; }));

  Connect(socket_, listener_.Address());
  ASSERT_EQ(socket_.WaitFor(Hook::kConnect).at(0).value, 0);
  EXPECT_EQ(socket_.Calls(Hook::kConnect).size(), 1u);  // none for the abandoned attempt
  EXPECT_TRUE(socket_.Calls(Hook::kClose).empty());
}

TEST_F(PlainSocketTest, PeerCloseAndResetReachOnClose) {
  Worker worker(socket_);
  Connect(socket_, listener_.Address());
  UniqueFd peer = listener_.Accept();
  ASSERT_EQ(socket_.WaitFor(Hook::kConnect).at(0).value, 0);
  peer.reset();  // orderly: FIN
  ASSERT_EQ(socket_.WaitFor(Hook::kClose).at(0).value, 0);
  EXPECT_TRUE(Eventually([&] { return socket_.State() == SocketState::Idle; }));

  Connect(socket_, listener_.Address());
  peer = listener_.Accept();
  ASSERT_EQ(socket_.WaitFor(Hook::kConnect, 2).at(1).value, 0);
  const linger abort_at_once{1, 0};
  setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &abort_at_once, sizeof abort_at_once);
  peer.reset();  // RST
  ASSERT_EQ(socket_.WaitFor(Hook::kClose, 2).at(1).value, Number(SocketError::ConnectionReset));
}

TEST_F(PlainSocketTest, BytesSentBeforeAnOrderlyCloseAreReadFirst) {
  Worker worker(socket_);
  Connect(socket_, listener_.Address());
  UniqueFd peer = listener_.Accept();
  ASSERT_EQ(socket_.WaitFor(Hook::kConnect).at(0).value, 0);
  const std::string last_words(3000, 'q');
  ASSERT_EQ(write(peer.get(), last_words.data(), last_words.size()), static_cast<ssize_t>(last_words.size()));
  peer.reset();  // the FIN follows the bytes at once
  ASSERT_EQ(socket_.WaitFor(Hook::kClose).at(0).value, 0);
  const auto receives = socket_.Calls(Hook::kReceive);
  ASSERT_FALSE(receives.empty());
  EXPECT_EQ(receives[0].value, 0);
  // Still readable after the close: the owner reads on its own thread, later.
  std::string got(4000, '\0');
  got.resize(socket_.Read(got.data(), static_cast<unsigned>(got.size())));
  EXPECT_EQ(got, last_words);
  // The next connection starts empty.
  Connect(socket_, listener_.Address());
  peer = listener_.Accept();
  ASSERT_EQ(socket_.WaitFor(Hook::kConnect, 2).at(1).value, 0);
  EXPECT_EQ(socket_.ReceiveBuffered(), 0u);
}

TEST_F(PlainSocketTest, StopWhileConnectedClosesWith20000AndRunReturns0) {
  Worker worker(socket_);
  Connect(socket_, listener_.Address());
  UniqueFd peer = listener_.Accept();
  ASSERT_EQ(socket_.WaitFor(Hook::kConnect).at(0).value, 0);
  socket_.Stop();
  EXPECT_EQ(worker.Join(kLimit), SocketError::None);
  const auto closes = socket_.Calls(Hook::kClose);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].value, Number(SocketError::EndRequested));
  EXPECT_EQ(socket_.State(), SocketState::Idle);
}

TEST_F(PlainSocketTest, SilentPeerTimesOutWith10060) {
  socket_.SetReceiveTimeout(300);
  Worker worker(socket_);
  Connect(socket_, listener_.Address());
  UniqueFd peer = listener_.Accept();
  const uint32_t connected = socket_.WaitFor(Hook::kConnect).at(0).tick;
  const auto closes = socket_.WaitFor(Hook::kClose);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].value, Number(SocketError::TimedOut));
  const auto timeouts = socket_.Calls(Hook::kReceiveTimeout);
  ASSERT_EQ(timeouts.size(), 1u);
  EXPECT_GE(timeouts[0].value, 300);
  // The connect hook notes its tick just after the socket began counting the
  // silence, so under a slow build (TSan) it may read one tick later.
  EXPECT_GE(closes[0].tick - connected, 299u);
}

TEST_F(PlainSocketTest, ReadTakesWhatIsThereAndNothingAfterClose) {
  Worker worker(socket_);
  char buffer[16];
  EXPECT_EQ(socket_.Read(buffer, sizeof buffer), 0u);
  Connect(socket_, listener_.Address());
  UniqueFd peer = listener_.Accept();
  ASSERT_EQ(socket_.WaitFor(Hook::kConnect).at(0).value, 0);
  ASSERT_TRUE(WriteAll(peer.get(), "abcdef"));
  ASSERT_TRUE(Eventually([&] { return socket_.ReceiveBuffered() == 6; }));
  EXPECT_EQ(socket_.Read(nullptr, 4), 0u);
  EXPECT_EQ(socket_.Read(buffer, 0), 0u);
  EXPECT_EQ(socket_.Read(buffer, 0x80000000u), 0u);  // negative as a signed length
  EXPECT_EQ(socket_.Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  socket_.Close(false, SocketError{5});
  EXPECT_EQ(socket_.Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(socket_.WaitFor(Hook::kClose).at(0).value, 5);
}

TEST_F(PlainSocketTest, IdleFiresOnTheFirstPassAndOneIntervalAfterTheLastWrite) {
  socket_.SetIdleInterval(200);
  socket_.idle_message = "ping";
  Worker worker(socket_);
  Connect(socket_, listener_.Address());
  UniqueFd peer = listener_.Accept();
  const uint32_t connected = socket_.WaitFor(Hook::kConnect).at(0).tick;
  EXPECT_EQ(ReadExactly(peer.get(), 4), "ping");
  const auto idles = socket_.WaitFor(Hook::kIdle, 2);
  ASSERT_EQ(idles.size(), 2u);
  EXPECT_LT(idles[0].tick - connected, 200u);  // at once, not an interval later
  EXPECT_GE(idles[0].value, 200);
  EXPECT_GE(idles[1].tick - idles[0].tick, 200u);
  EXPECT_GE(idles[1].value, 200);
  EXPECT_EQ(ReadExactly(peer.get(), 4), "ping");
}

TEST_F(PlainSocketTest, IdleConnectionDoesNotSpin) {
  Worker worker(socket_);
  Connect(socket_, listener_.Address());
  UniqueFd peer = listener_.Accept();
  ASSERT_EQ(socket_.WaitFor(Hook::kConnect).at(0).value, 0);
  ASSERT_TRUE(socket_.Send("x", 1));  // a finished write must not leave POLLOUT asked for
  EXPECT_EQ(ReadExactly(peer.get(), 1), "x");
  const auto before = worker.CpuTime();
  std::this_thread::sleep_for(1s);
  EXPECT_LT(worker.CpuTime() - before, 50ms);
}

// The receive buffer stays bounded while the peer floods; the peer is held
// back, the worker sleeps while paused, and every byte arrives in order.
TEST_F(PlainSocketTest, BoundedReceiveBufferHoldsMemoryFlatUnderAFlood) {
  constexpr unsigned kBufferLimit = 64 * 1024;
  socket_.SetReceiveBufferLimit(kBufferLimit);
  socket_.SetReceiveTimeout(200);
  const std::string payload = Pattern(16 << 20);
  Worker worker(socket_);
  Connect(socket_, listener_.Address());
  UniqueFd peer = listener_.Accept();
  ASSERT_EQ(socket_.WaitFor(Hook::kConnect).at(0).value, 0);
  JoiningThread flood([&] { WriteAll(peer.get(), payload); }, [&] { shutdown(peer.get(), SHUT_RDWR); });

  ASSERT_TRUE(Eventually([&] { return socket_.ReceiveBuffered() >= kBufferLimit; }));
  const auto cpu_before = worker.CpuTime();
  std::this_thread::sleep_for(500ms);  // the owner is slow; longer than the receive time-out
  EXPECT_LT(worker.CpuTime() - cpu_before, 50ms);
  EXPECT_LE(socket_.ReceiveBuffered(), kBufferLimit + SSLSocket::kReadChunk);
  EXPECT_TRUE(socket_.Calls(Hook::kClose).empty());

  const std::string received = ReadUntil(socket_, payload.size(), 20s);
  EXPECT_EQ(received.size(), payload.size());
  EXPECT_TRUE(received == payload);
  EXPECT_LE(socket_.max_buffered(), kBufferLimit + SSLSocket::kReadChunk);
  EXPECT_TRUE(socket_.Calls(Hook::kReceiveTimeout).empty());
  // Once the peer is really silent, the time-out runs again.
  EXPECT_EQ(socket_.WaitFor(Hook::kClose).at(0).value, Number(SocketError::TimedOut));
}

TEST(SSLSocketClock, IdleIntervalFollowsTheGivenClockAcrossTheTickWrap) {
  test::TestClock clock(1700000000, 20);  // the first idle reckoning wraps below zero
  RecordingSocket socket(clock);
  LoopbackListener listener;
  socket.SetIdleInterval(50);
  Worker worker(socket);
  Connect(socket, listener.Address());
  UniqueFd peer = listener.Accept();
  ASSERT_EQ(socket.WaitFor(Hook::kIdle).at(0).value, 50);
  socket.WaitFor(Hook::kIdle, 2, 200ms);  // the clock stands still: no second call
  EXPECT_EQ(socket.Calls(Hook::kIdle).size(), 1u);
  clock.Advance(60);
  const auto idles = socket.WaitFor(Hook::kIdle, 2);
  ASSERT_EQ(idles.size(), 2u);
  EXPECT_EQ(idles[1].value, 60);
}

TEST(SSLSocketSignals, WorkerSurvivesSigpipeAndRestoresItsSignalMask) {
  signal(SIGPIPE, SIG_DFL);
  SystemClock clock;
  RecordingSocket socket(clock);
  LoopbackListener listener;
  socket.on_connected = [] { pthread_kill(pthread_self(), SIGPIPE); };
  std::atomic<bool> blocked_after{true};
  std::atomic<bool> pending_after{true};
  {
    Worker worker(socket, [&] {
      sigset_t mask;
      sigset_t pending;
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      sigpending(&pending);
      blocked_after = sigismember(&mask, SIGPIPE) == 1;
      pending_after = sigismember(&pending, SIGPIPE) == 1;
    });
    Connect(socket, listener.Address());
    UniqueFd peer = listener.Accept();
    ASSERT_EQ(socket.WaitFor(Hook::kConnect).at(0).value, 0);
    socket.Stop();
    EXPECT_EQ(worker.Join(kLimit), SocketError::None);
  }
  EXPECT_FALSE(blocked_after);
  EXPECT_FALSE(pending_after);
}

// --- TLS against openssl s_server ---

class TlsSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.started()) << "openssl s_server did not start";
    socket_.SetContext(ClientContext(peer_.CertificatePath().string()));
  }
  void ConnectAndHandshake() {
    Connect(socket_, peer_.Address());
    ASSERT_EQ(socket_.WaitFor(Hook::kConnect).at(0).value, 0);
  }

  SystemClock clock_;
  TlsPeer peer_;
  RecordingSocket socket_{clock_};
};

TEST_F(TlsSocketTest, HandshakesAndCarriesDataBothWays) {
  Worker worker(socket_);
  ConnectAndHandshake();
  EXPECT_TRUE(socket_.peer_certificate_seen());
  EXPECT_EQ(socket_.socket_option_result(), SocketError::None);
  EXPECT_EQ(socket_.State(), SocketState::Connected);

  const std::string up = "1111 from the station\n";
  ASSERT_TRUE(socket_.Send(up.data(), static_cast<int>(up.size())));
  EXPECT_TRUE(peer_.WaitForReceived(up, kLimit));
  const std::string down = "2222 from the master\n";
  peer_.Send(down);
  EXPECT_EQ(ReadUntil(socket_, down.size()), down);

  // Nothing left for the loop to do: it must sleep.
  const auto cpu_before = worker.CpuTime();
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(worker.CpuTime() - cpu_before, 30ms);
}

TEST_F(TlsSocketTest, WritesALargeQueueThroughABackedUpPeer) {
  socket_.send_buffer_size = 4096;
  Worker worker(socket_);
  ConnectAndHandshake();
  const std::string payload = NumberedLines(64 * 1024);  // 512 KiB
  for (size_t at = 0; at < payload.size(); at += 8192) {
    ASSERT_TRUE(socket_.Send(payload.data() + at, 8192));
  }
  // s_server echoes what it reads to its output, which the test drains slowly.
  EXPECT_TRUE(peer_.WaitForReceived(payload, 20s));
}

TEST_F(TlsSocketTest, UntrustedServerFailsTheHandshakeWith20003) {
  socket_.SetContext(ClientContext(""));
  Worker worker(socket_);
  Connect(socket_, peer_.Address());
  ASSERT_EQ(socket_.WaitFor(Hook::kConnect).at(0).value, Number(SocketError::HandshakeFailed));
  EXPECT_TRUE(Eventually([&] { return socket_.State() == SocketState::Idle; }));
  EXPECT_TRUE(socket_.Calls(Hook::kClose).empty());
}

TEST_F(TlsSocketTest, StopWhileConnectedClosesWith20000AndRunReturns0) {
  Worker worker(socket_);
  ConnectAndHandshake();
  socket_.Stop();
  EXPECT_EQ(worker.Join(kLimit), SocketError::None);
  const auto closes = socket_.Calls(Hook::kClose);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].value, Number(SocketError::EndRequested));
}

TEST_F(TlsSocketTest, OrderlyCloseByThePeerClosesWith0) {
  Worker worker(socket_);
  ConnectAndHandshake();
  peer_.CloseInput();  // s_server closes its end
  ASSERT_EQ(socket_.WaitFor(Hook::kClose).at(0).value, 0);
  EXPECT_TRUE(Eventually([&] { return socket_.State() == SocketState::Idle; }));
}

TEST_F(TlsSocketTest, GracefulCloseExchangesCloseNotify) {
  Worker worker(socket_);
  ConnectAndHandshake();
  socket_.Close(true, SocketError{7});
  ASSERT_EQ(socket_.WaitFor(Hook::kClose).at(0).value, 7);
  EXPECT_TRUE(peer_.WaitForReceived("DONE", kLimit));  // the server read our close-notify
}

// Bytes already decrypted inside OpenSSL when reading pauses must come out
// once the owner makes room, even when the socket has nothing new.
TEST_F(TlsSocketTest, BoundedReceiveBufferLosesNothingOfTheTlsLayer) {
  constexpr unsigned kBufferLimit = 32 * 1024;
  socket_.SetReceiveBufferLimit(kBufferLimit);
  Worker worker(socket_);
  ConnectAndHandshake();
  const std::string payload = NumberedLines(128 * 1024);  // 1 MiB
  JoiningThread flood([&] { peer_.Send(payload); }, [&] { peer_.Kill(); });

  ASSERT_TRUE(Eventually([&] { return socket_.ReceiveBuffered() >= kBufferLimit; }));
  const auto cpu_before = worker.CpuTime();
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(worker.CpuTime() - cpu_before, 50ms);
  EXPECT_LE(socket_.ReceiveBuffered(), kBufferLimit + SSLSocket::kReadChunk);

  const std::string received = ReadUntil(socket_, payload.size(), 20s);
  EXPECT_EQ(received.size(), payload.size());
  EXPECT_TRUE(received == payload);
  EXPECT_LE(socket_.max_buffered(), kBufferLimit + SSLSocket::kReadChunk);
  EXPECT_TRUE(socket_.Calls(Hook::kClose).empty());
}

// Reading pauses in the middle of one TLS record: the rest of it sits
// decrypted inside OpenSSL and the socket has nothing more to report, so only
// the owner's Read can set reading going again.
TEST_F(TlsSocketTest, PausedReadingResumesFromBytesInsideTheTlsLayer) {
  socket_.SetReceiveBufferLimit(1000);
  Worker worker(socket_);
  ConnectAndHandshake();
  const std::string payload = NumberedLines(1500);  // one read of s_server, one record
  peer_.Send(payload);
  ASSERT_TRUE(Eventually([&] { return socket_.ReceiveBuffered() >= 1000; }));
  const std::string received = ReadUntil(socket_, payload.size());
  EXPECT_EQ(received.size(), payload.size());
  EXPECT_TRUE(received == payload);
  EXPECT_LE(socket_.max_buffered(), 1000u + SSLSocket::kReadChunk);
}

}  // namespace
}  // namespace veltra
