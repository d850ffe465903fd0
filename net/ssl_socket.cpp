#include "net/ssl_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "net/winsock_errors.h"

namespace veltra {
namespace {

constexpr socklen_t kIpv4AddressLength = 16;
static_assert(sizeof(sockaddr_in) == kIpv4AddressLength);
constexpr int kWaitForever = -1;

// Blocks SIGPIPE on the calling thread for its lifetime. On the way out it
// takes a SIGPIPE that is pending for the thread, so that restoring the mask
// does not deliver it.
class ThreadSigpipeBlock {
 public:
  ThreadSigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    active_ = pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0 && !sigismember(&previous_, SIGPIPE);
  }
  ~ThreadSigpipeBlock() {
    if (!active_) return;
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      const timespec no_wait{};
      sigtimedwait(&pipe_, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  ThreadSigpipeBlock(const ThreadSigpipeBlock&) = delete;
  ThreadSigpipeBlock& operator=(const ThreadSigpipeBlock&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool active_ = false;
};

bool MakeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The code for a BIO read or write that failed without asking for a retry:
// the socket's errno when there is one; otherwise 0 for the plain end of the
// stream, and 10053 (the connection aborted here) for a TLS-layer failure,
// which must not read as success.
int TransferError(int result, int saved_errno) {
  if (saved_errno != 0) return WinsockErrorFromErrno(saved_errno);
  return result == 0 ? 0 : kWsaEConnAborted;
}

int ToPollTimeout(std::optional<uint32_t> milliseconds) {
  if (!milliseconds) return kWaitForever;
  return static_cast<int>(std::min<uint32_t>(*milliseconds, INT_MAX));
}

}  // namespace

SSLSocket::SSLSocket(Clock& clock) : clock_(clock) {
  last_receive_tick_ = Tick();
  CreateEvents();
}

SSLSocket::~SSLSocket() = default;

// --- Owner side ---

void SSLSocket::SetContext(const SSL_CTX_Ptr& context) { context_ = context; }
void SSLSocket::SetIdleInterval(unsigned milliseconds) { idle_interval_ = milliseconds; }
void SSLSocket::SetReceiveTimeout(unsigned milliseconds) { receive_timeout_ = milliseconds; }
void SSLSocket::SetSendQueueLimit(int bytes) { send_limit_ = bytes; }
void SSLSocket::SetSendLowWater(int bytes) { send_low_water_ = bytes; }

void SSLSocket::SetReceiveBufferLimit(unsigned bytes) {
  receive_limit_ = bytes;
  network_.Set();  // a paused worker looks again
}

int SSLSocket::CreateEvents() {
  for (ManualResetSignal* signal : {&connect_request_, &end_, &network_, &close_, &send_pending_}) {
    if (signal->valid()) continue;
    if (const int error = signal->Create(); error != 0) return WinsockErrorFromErrno(error);
  }
  return 0;
}

void SSLSocket::Connect(const sockaddr* address, int length) {
  SocketState idle = SocketState::Idle;
  if (!state_.compare_exchange_strong(idle, SocketState::Connecting)) {
    pending_error_.exchange(kWsaEAlready);
    connect_request_.Set();
    return;
  }
  if (address == nullptr || length != static_cast<int>(kIpv4AddressLength)) {
    state_ = SocketState::Idle;
    pending_error_.exchange(kWsaEFault);
    connect_request_.Set();
    return;
  }
  std::memcpy(&peer_, address, kIpv4AddressLength);
  // Emptied before the worker is woken, so that nothing the new connection's
  // hooks queue or receive can be thrown away here.
  EmptySendQueue();
  EmptyReceiveBuffer();
  pending_error_.exchange(0);
  if (!connect_request_.Set()) {
    const int error = LastSocketError();
    state_ = SocketState::Idle;
    OnConnect(error);
  }
}

bool SSLSocket::IsConnecting() const {
  const SocketState state = state_.load();
  return state == SocketState::Connecting || state == SocketState::Handshaking;
}

bool SSLSocket::Send(const void* data, int length) {
  if (data == nullptr || length <= 0) return true;
  const auto* bytes = static_cast<const unsigned char*>(data);
  {
    std::lock_guard lock(send_lock_);
    const int limit = send_limit_.load();
    if (limit != 0 && queued_bytes_ >= limit) return false;
    send_queue_.emplace_back(bytes, bytes + length);
    queued_bytes_ += length;
  }
  send_pending_.Set();
  return true;
}

bool SSLSocket::IsSendQueueFull() {
  std::lock_guard lock(send_lock_);
  const int limit = send_limit_.load();
  return limit != 0 && queued_bytes_ >= limit;
}

unsigned SSLSocket::Read(void* buffer, unsigned length) {
  if (buffer == nullptr || static_cast<int>(length) <= 0) return 0;
  bool wake_worker = false;
  size_t count = 0;
  {
    std::lock_guard lock(receive_lock_);
    count = std::min<size_t>(length, receive_buffer_.size());
    std::copy_n(receive_buffer_.begin(), count, static_cast<unsigned char*>(buffer));
    receive_buffer_.erase(receive_buffer_.begin(), receive_buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    wake_worker = receive_paused_ && receive_buffer_.size() < receive_limit_.load();
  }
  if (wake_worker) network_.Set();
  return static_cast<unsigned>(count);
}

size_t SSLSocket::ReceiveBuffered() {
  std::lock_guard lock(receive_lock_);
  return receive_buffer_.size();
}

void SSLSocket::Close(bool graceful, int error) {
  graceful_ = graceful;
  close_error_ = error;
  close_.Set();
  EmptyReceiveBuffer();
}

void SSLSocket::Stop() { end_.Set(); }

// The peer ended the stream in order: what it sent before stays readable
// until the owner's next Connect or Close, so its last packets are not lost.
void SSLSocket::CloseKeepingReceived() {
  graceful_ = false;
  close_error_ = 0;
  close_.Set();
}

void SSLSocket::OnReceiveTimeout(unsigned elapsed_ms) {
  (void)elapsed_ms;
  Close(false, kWsaETimedOut);
}

void SSLSocket::EmptyReceiveBuffer() {
  std::lock_guard lock(receive_lock_);
  receive_buffer_.clear();
}

void SSLSocket::EmptySendQueue() {
  std::lock_guard lock(send_lock_);
  send_queue_.clear();
  queued_bytes_ = 0;
  current_block_.clear();
  current_offset_ = 0;
  drain_reported_due_ = false;
}

// --- Worker side ---

int SSLSocket::SetSockOpt(int option, const void* value, int value_length, int level) {
  if (!chain_) return kWsaENotSock;
  if (setsockopt(SocketFd(), level, option, value, static_cast<socklen_t>(value_length)) != 0) {
    return LastSocketError();
  }
  return 0;
}

int SSLSocket::SocketFd() const {
  if (!chain_) return -1;
  return static_cast<int>(BIO_get_fd(chain_.get(), nullptr));
}

int SSLSocket::Run() {
  ThreadSigpipeBlock no_sigpipe;
  if (const int error = CreateEvents(); error != 0) return error;
  while (!end_.IsSet()) {
    chain_.reset();
    if (!WaitForConnectRequest()) continue;
    close_.Reset();
    state_ = SocketState::Connecting;
    if (OpenSocket() && HandshakeLoop()) {
      const uint32_t now = Tick();
      last_receive_tick_ = now;
      state_ = SocketState::Connected;
      // So that with an idle interval set, OnIdle runs on the first pass.
      last_write_tick_ = now - idle_interval_.load();
      OnConnect(0);
      EventLoop();
      state_ = SocketState::Closing;
      ShutdownTls();
    }
    state_ = SocketState::Idle;
  }
  OPENSSL_thread_stop();
  return 0;
}

bool SSLSocket::WaitForConnectRequest() {
  const Wake wake = WaitFor({Wake::kEnd, Wake::kConnectRequest}, 0, kWaitForever);
  if (wake != Wake::kConnectRequest) return false;
  connect_request_.Reset();
  const int error = pending_error_.exchange(0);
  if (error == 0) return true;
  OnConnect(error);
  // A refused request may have raced an accepted one; the accepted one stands.
  return state_.load() == SocketState::Connecting;
}

bool SSLSocket::OpenSocket() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    OnConnect(LastSocketError());
    return false;
  }
  BIO* socket_bio = BIO_new_socket(fd, BIO_CLOSE);
  if (socket_bio == nullptr) {
    close(fd);
    OnConnect(kSocketBioFailed);
    return false;
  }
  chain_.reset(socket_bio);
  network_.Reset();
  OnSocketCreated();
  if (!MakeNonBlocking(fd)) {
    OnConnect(LastSocketError());
    return false;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer_), kIpv4AddressLength) == 0) return true;
  if (errno != EINPROGRESS && errno != EINTR) {
    OnConnect(LastSocketError());
    return false;
  }
  return AwaitConnected();
}

bool SSLSocket::AwaitConnected() {
  for (;;) {
    const Wake wake = WaitFor({Wake::kEnd, Wake::kClose, Wake::kNetwork}, POLLOUT, kWaitForever);
    if (wake == Wake::kEnd || wake == Wake::kClose) return false;
    if (wake != Wake::kNetwork) continue;
    const ReadinessReport report = TakeNetworkReport(POLLOUT, true);
    if (!report.ok) {
      OnConnect(report.error);
      return false;
    }
    if ((report.events & kFdConnect) == 0) continue;
    if (report.connect_error != 0) {
      OnConnect(report.connect_error);
      return false;
    }
    return true;
  }
}

bool SSLSocket::HandshakeLoop() {
  state_ = SocketState::Handshaking;
  if (!context_) return true;
  BIO* ssl_bio = BIO_new_ssl(context_.get(), 1);
  if (ssl_bio == nullptr) {
    OnConnect(kSslBioFailed);
    return false;
  }
  chain_.reset(BIO_push(ssl_bio, chain_.release()));
  if (!RunHandshake()) return false;
  close_.Reset();
  return true;
}

bool SSLSocket::RunHandshake() {
  while (BIO_do_handshake(chain_.get()) != 1) {
    if (!BIO_should_retry(chain_.get())) {
      OnConnect(HandshakeFailureCode());
      return false;
    }
    const short events = BIO_should_write(chain_.get()) ? POLLOUT : POLLIN;
    const Wake wake = WaitFor({Wake::kEnd, Wake::kClose, Wake::kNetwork}, events, kWaitForever);
    if (wake == Wake::kEnd) {
      OnConnect(kSocketEndRequested);
      return false;
    }
    if (wake == Wake::kClose) return false;
    if (wake != Wake::kNetwork) continue;
    const ReadinessReport report = TakeNetworkReport(events, false);
    if (!report.ok) {
      OnConnect(report.error);
      return false;
    }
    if (const int error = FirstEventError(report); error != 0) {
      OnConnect(error);
      return false;
    }
  }
  return true;
}

int SSLSocket::HandshakeFailureCode() const {
  const int error = SocketPendingError(SocketFd());
  return error != 0 ? error : kHandshakeFailed;
}

void SSLSocket::ClearRetryFlags() {
  read_wants_read_ = read_wants_write_ = write_wants_read_ = write_wants_write_ = false;
}

void SSLSocket::EventLoop() {
  {
    std::lock_guard lock(receive_lock_);
    receive_paused_ = false;
  }
  send_pending_.Set();  // bytes queued before the connection was up
  ClearRetryFlags();
  for (;;) {
    const int timeout = ToPollTimeout(RunTimers());
    const Wake wake = WaitFor({Wake::kEnd, Wake::kClose, Wake::kNetwork, Wake::kSendPending, Wake::kConnectRequest},
                              EventLoopSocketEvents(), timeout);
    if (wake == Wake::kTimeout || wake == Wake::kFailed) continue;
    if (wake == Wake::kEnd) {
      Close(false, kSocketEndRequested);
      return;
    }
    if (wake == Wake::kClose) return;
    if (!ServiceSignals()) return;
  }
}

// Calls OnIdle and OnReceiveTimeout when due; the time until the next is due.
std::optional<uint32_t> SSLSocket::RunTimers() {
  const uint32_t now = Tick();
  std::optional<uint32_t> wait;
  if (const uint32_t interval = idle_interval_.load(); interval != 0) {
    const uint32_t elapsed = now - last_write_tick_;
    if (elapsed >= interval) {
      OnIdle(elapsed);
      last_write_tick_ = now;
    } else {
      wait = interval - elapsed;
    }
  }
  if (const uint32_t timeout = receive_timeout_.load(); timeout != 0) {
    bool paused = false;
    {
      std::lock_guard lock(receive_lock_);
      paused = receive_paused_;
    }
    // While the owner has not made room, the peer is held back by us: the
    // time-out counts from the moment reading goes on.
    if (paused) last_receive_tick_ = now;
    const uint32_t elapsed = now - last_receive_tick_;
    if (elapsed >= timeout) {
      OnReceiveTimeout(elapsed);
      last_receive_tick_ = now;
    } else if (!wait || timeout - elapsed < *wait) {
      wait = timeout - elapsed;
    }
  }
  return wait;
}

// One pass over the signals found set; false when the connection is to end.
bool SSLSocket::ServiceSignals() {
  if (send_pending_.IsSet()) DoWrite();
  const ReadinessReport report = TakeNetworkReport(EventLoopSocketEvents(), false);
  if (!report.ok) {
    Close(false, report.error);
    return false;
  }
  if ((report.events & kFdClose) != 0) {
    // poll reports the peer's FIN together with the bytes it sent before it,
    // which Winsock would have reported readable first: read them, so that
    // the peer's last packets (a quit, a notice) are not lost. After a reset
    // nothing is left to read.
    if (report.close_error == 0 && (report.events & kFdRead) != 0) DoRead();
    if (report.close_error == 0) {
      CloseKeepingReceived();
    } else {
      Close(false, report.close_error);
    }
    return false;
  }
  if (report.events != 0) ServiceReadiness(report.events);
  if (connect_request_.IsSet()) {
    connect_request_.Reset();
    const int error = pending_error_.exchange(0);
    OnConnect(error != 0 ? error : kWsaEAlready);
  }
  return true;
}

void SSLSocket::ServiceReadiness(unsigned events) {
  const bool readable = (events & kFdRead) != 0;
  const bool writable = (events & kFdWrite) != 0;
  if (readable) last_receive_tick_ = Tick();
  if (!write_wants_read_ && (readable || (writable && read_wants_write_))) {
    read_wants_read_ = read_wants_write_ = false;
    DoRead();
  }
  if (!read_wants_write_ && (writable || (readable && write_wants_read_))) {
    write_wants_read_ = write_wants_write_ = false;
    DoWrite();
  }
}

// Level-triggered poll: ask only for what the loop will act on. Reading
// pauses while the receive buffer is full, unless a write waits for it;
// writability matters only while a TLS operation waits for room.
short SSLSocket::EventLoopSocketEvents() {
  bool paused = false;
  {
    std::lock_guard lock(receive_lock_);
    paused = receive_paused_;
  }
  short events = POLLRDHUP;
  if (!paused || write_wants_read_) events |= POLLIN;
  if (read_wants_write_ || write_wants_write_) events |= POLLOUT;
  return events;
}

void SSLSocket::DoRead() {
  if (state_.load() != SocketState::Connected || !chain_) {
    OnReceive(kWsaENotConn);
    return;
  }
  unsigned char chunk[kReadChunk];
  int result = 0;
  int saved_errno = 0;
  bool paused = false;
  for (;;) {
    if (PauseIfReceiveBufferFull()) {
      paused = true;
      break;
    }
    errno = 0;
    result = BIO_read(chain_.get(), chunk, kReadChunk);
    saved_errno = errno;
    if (result <= 0) break;
    last_receive_tick_ = Tick();
    AppendReceived(chunk, result);
  }
  if (!paused && !NoteReadRetry()) {
    const int error = TransferError(result, saved_errno);
    OnReceive(error);
    if (error == 0) {
      CloseKeepingReceived();
    } else {
      Close(false, 0);
    }
    return;
  }
  if (ReceiveBuffered() > 0) OnReceive(0);
}

// Pauses reading (and says so) while the buffer holds the limit; bytes the
// TLS layer has already decrypted stay there until reading goes on.
bool SSLSocket::PauseIfReceiveBufferFull() {
  std::lock_guard lock(receive_lock_);
  const unsigned limit = receive_limit_.load();
  receive_paused_ = limit != 0 && receive_buffer_.size() >= limit;
  return receive_paused_;
}

void SSLSocket::AppendReceived(const unsigned char* bytes, int count) {
  std::lock_guard lock(receive_lock_);
  receive_buffer_.insert(receive_buffer_.end(), bytes, bytes + count);
}

// After a read that returned 0 or less: true when it only has to wait.
bool SSLSocket::NoteReadRetry() {
  BIO* bio = chain_.get();
  if (!BIO_should_retry(bio)) return false;
  if (BIO_should_write(bio)) {
    read_wants_write_ = true;
  } else {
    read_wants_read_ = true;
  }
  return true;
}

void SSLSocket::DoWrite() {
  if (state_.load() != SocketState::Connected || !chain_) {
    OnSend(kWsaENotConn);
    return;
  }
  const WriteOutcome outcome = WriteQueued();
  if (!outcome.failed) {
    if (outcome.reached_low_water) OnSend(0);
    return;
  }
  if (!NoteWriteRetry()) {
    OnSend(TransferError(outcome.result, outcome.saved_errno));
    Close(false, 0);
  }
}

// Writes block after block under the send lock until the queue is empty or
// the BIO takes no more. A block the BIO took in part keeps its remainder
// (at the same address, as TLS retries require) for the next pass.
SSLSocket::WriteOutcome SSLSocket::WriteQueued() {
  std::lock_guard lock(send_lock_);
  send_pending_.Reset();
  const int low_water = send_low_water_.load();
  // Remembered across passes: a drain that a full socket interrupts still
  // ends in OnSend.
  if (queued_bytes_ >= low_water) drain_reported_due_ = true;
  for (;;) {
    if (current_offset_ == current_block_.size()) {
      if (send_queue_.empty()) {
        const bool report = drain_reported_due_ && queued_bytes_ <= low_water;
        if (report) drain_reported_due_ = false;
        return {false, report, 0, 0};
      }
      current_block_ = std::move(send_queue_.front());
      send_queue_.pop_front();
      current_offset_ = 0;
      queued_bytes_ -= static_cast<int>(current_block_.size());
    }
    last_write_tick_ = Tick();
    errno = 0;
    const int written = BIO_write(chain_.get(), current_block_.data() + current_offset_,
                                  static_cast<int>(current_block_.size() - current_offset_));
    if (written <= 0) return {true, false, written, errno};
    current_offset_ += static_cast<size_t>(written);
  }
}

bool SSLSocket::NoteWriteRetry() {
  BIO* bio = chain_.get();
  if (!BIO_should_retry(bio)) return false;
  if (BIO_should_read(bio)) {
    write_wants_read_ = true;
  } else {
    write_wants_write_ = true;
  }
  return true;
}

int SSLSocket::ShutdownTls() {
  SSL* ssl = nullptr;
  if (chain_) BIO_get_ssl(chain_.get(), &ssl);
  // A TLS operation stuck for room would make close-notify wait as well.
  if (read_wants_write_ || write_wants_write_) graceful_ = false;
  int result = 1;
  if (ssl != nullptr && graceful_.load()) {
    const CloseNotify outcome = ExchangeCloseNotify(ssl);
    if (outcome == CloseNotify::kEnded) return 0;
    if (outcome == CloseNotify::kFailed) result = 0;
  }
  chain_.reset();
  state_ = SocketState::Idle;
  OnClose(close_error_.load());
  return result;
}

SSLSocket::CloseNotify SSLSocket::ExchangeCloseNotify(SSL* ssl) {
  for (;;) {
    const int result = SSL_shutdown(ssl);
    if (result == 1) return CloseNotify::kDone;
    short events = POLLIN | POLLRDHUP;
    if (result < 0) {
      const int reason = SSL_get_error(ssl, result);
      if (reason == SSL_ERROR_WANT_WRITE) {
        events = POLLOUT;
      } else if (reason != SSL_ERROR_WANT_READ) {
        return CloseNotify::kFailed;
      }
    }
    const Wake wake = WaitFor({Wake::kEnd, Wake::kNetwork}, events, kWaitForever);
    if (wake == Wake::kEnd) return CloseNotify::kEnded;
    if (wake != Wake::kNetwork) continue;
    const ReadinessReport report = TakeNetworkReport(events, false);
    if (!report.ok) return CloseNotify::kFailed;
    if ((report.events & kFdClose) != 0) return CloseNotify::kDone;
  }
}

// Waits for the first of the given signals, in the order given (the network
// signal stands for itself and the socket's requested events). A time-out,
// an interrupted or failed wait report as such; callers retry.
SSLSocket::Wake SSLSocket::WaitFor(std::initializer_list<Wake> order, short socket_events, int timeout_ms) {
  pollfd entries[6];
  Wake owners[6];
  nfds_t count = 0;
  for (const Wake wake : order) {
    entries[count] = {SignalOf(wake).fd(), POLLIN, 0};
    owners[count++] = wake;
    if (wake == Wake::kNetwork) {
      entries[count] = {SocketFd(), socket_events, 0};
      owners[count++] = wake;
    }
  }
  const int ready = poll(entries, count, timeout_ms);
  if (ready == 0) return Wake::kTimeout;
  if (ready < 0) return Wake::kFailed;
  for (nfds_t i = 0; i < count; ++i) {
    if (entries[i].revents != 0) return owners[i];
  }
  return Wake::kFailed;
}

ManualResetSignal& SSLSocket::SignalOf(Wake wake) {
  switch (wake) {
    case Wake::kEnd:
      return end_;
    case Wake::kClose:
      return close_;
    case Wake::kSendPending:
      return send_pending_;
    case Wake::kConnectRequest:
      return connect_request_;
    default:
      return network_;
  }
}

// Resets the network signal and reads the socket's report. The signal set by
// Read (room again in the receive buffer) reads as FD_READ, so that reading
// goes on even when the rest of the data already sits decrypted in the TLS
// layer and the socket has nothing new.
ReadinessReport SSLSocket::TakeNetworkReport(short socket_events, bool connecting) {
  const bool room_again = network_.IsSet();
  if (room_again) network_.Reset();
  ReadinessReport report = ReadReadiness(SocketFd(), socket_events, connecting);
  if (report.ok && room_again && state_.load() == SocketState::Connected) report.events |= kFdRead;
  return report;
}

}  // namespace veltra
