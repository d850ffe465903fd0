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

#include "platform/unique_fd.h"

namespace veltra {
namespace {

constexpr socklen_t kIpv4AddressLength = 16;
static_assert(sizeof(sockaddr_in) == kIpv4AddressLength);
constexpr int kWaitForever = -1;
using enum SocketError;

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
// the socket's errno when there is one; otherwise None for the plain end of
// the stream, and ConnectionAborted (the connection aborted here) for a
// TLS-layer failure, which must not read as success.
SocketError TransferError(int result, int saved_errno) {
  if (saved_errno != 0) return SocketErrorFromErrno(saved_errno);
  return result == 0 ? None : ConnectionAborted;
}

}  // namespace

SSLSocket::SSLSocket(Clock& clock) : clock_(clock) {
  timers_.Start(Tick(), 0);
  // A failure here is met again by the owner's CreateEvents and by Run.
  static_cast<void>(CreateEvents());
}

SSLSocket::~SSLSocket() = default;

// A flag that cannot be raised was never made; then no worker runs to be
// woken, since Run fails at its start, and the owner has learnt it from
// CreateEvents.
void SSLSocket::Raise(PollableFlag& flag) { static_cast<void>(flag.Set()); }

// --- Owner side ---

void SSLSocket::SetContext(const SSL_CTX_Ptr& context) { context_ = context; }
void SSLSocket::SetIdleInterval(unsigned milliseconds) { idle_interval_ = milliseconds; }
void SSLSocket::SetReceiveTimeout(unsigned milliseconds) { receive_timeout_ = milliseconds; }
void SSLSocket::SetSendQueueLimit(size_t bytes) { send_queue_.SetLimit(bytes); }
void SSLSocket::SetSendLowWater(size_t bytes) { send_queue_.SetLowWater(bytes); }

void SSLSocket::SetReceiveBufferLimit(size_t bytes) {
  receive_buffer_.SetLimit(bytes);
  Raise(network_);  // a paused worker looks again
}

SocketError SSLSocket::CreateEvents() {
  for (PollableFlag* flag : {&connect_request_, &end_, &network_, &close_, &send_pending_}) {
    if (flag->valid()) continue;
    if (const SocketError error = flag->Create(); error != None) return error;
  }
  return None;
}

void SSLSocket::Connect(const sockaddr* address, int length) {
  SocketState idle = SocketState::Idle;
  if (!state_.compare_exchange_strong(idle, SocketState::Connecting)) {
    pending_error_.exchange(AlreadyInProgress);
    Raise(connect_request_);
    return;
  }
  if (address == nullptr || length != static_cast<int>(kIpv4AddressLength)) {
    state_ = SocketState::Idle;
    pending_error_.exchange(BadAddress);
    Raise(connect_request_);
    return;
  }
  std::memcpy(&peer_, address, kIpv4AddressLength);
  // Emptied before the worker is woken, so that nothing the new connection's
  // hooks queue or receive can be thrown away here.
  send_queue_.Clear();
  receive_buffer_.Clear();
  pending_error_.exchange(None);
  if (!connect_request_.Set()) {
    const SocketError error = LastSocketError();
    state_ = SocketState::Idle;
    OnConnect(error);
  }
}

bool SSLSocket::IsConnecting() const {
  const SocketState state = state_.load();
  return state == SocketState::Connecting || state == SocketState::Handshaking;
}

// The worker is woken only for a block that finds the queue with nothing to
// write: any other is taken by the drain that the first one's wake (or the
// socket's readiness, after a stall) brings, so the busy queue of an upload
// costs no eventfd write per packet.
bool SSLSocket::Send(const void* data, int length) {
  if (data == nullptr || length <= 0) return true;
  const SendQueue::PushOutcome pushed = send_queue_.Push(data, static_cast<size_t>(length));
  if (!pushed.queued) return false;
  if (pushed.wake_writer) Raise(send_pending_);
  return true;
}

void SSLSocket::SendPastLimit(const void* data, int length) {
  if (data == nullptr || length <= 0) return;
  if (send_queue_.PushPastLimit(data, static_cast<size_t>(length))) Raise(send_pending_);
}

bool SSLSocket::IsSendQueueFull() { return send_queue_.IsFull(); }

unsigned SSLSocket::Read(void* buffer, unsigned length) {
  // A length that is negative as a signed number is refused, as it always was.
  if (buffer == nullptr || static_cast<int>(length) <= 0) return 0;
  const ReceiveBuffer::Taken taken = receive_buffer_.Take(buffer, length);
  if (taken.resume_reading) Raise(network_);
  return static_cast<unsigned>(taken.count);
}

size_t SSLSocket::ReceiveBuffered() { return receive_buffer_.Size(); }

void SSLSocket::Close(bool graceful, SocketError error) {
  graceful_ = graceful;
  close_error_ = error;
  Raise(close_);
  receive_buffer_.Clear();
}

void SSLSocket::Stop() { Raise(end_); }

// The peer ended the stream in order: what it sent before stays readable
// until the owner's next Connect or Close, so its last packets are not lost.
void SSLSocket::CloseKeepingReceived() {
  graceful_ = false;
  close_error_ = None;
  Raise(close_);
}

void SSLSocket::OnReceiveTimeout(unsigned elapsed_ms) {
  (void)elapsed_ms;
  Close(false, TimedOut);
}

void SSLSocket::OnSendStalled(unsigned elapsed_ms) {
  (void)elapsed_ms;
  Close(false, TimedOut);
}

// --- Worker side ---

SocketError SSLSocket::SetSocketOption(int option, const void* value, int value_length, int level) {
  if (!chain_) return NotASocket;
  if (setsockopt(SocketFd(), level, option, value, static_cast<socklen_t>(value_length)) != 0) {
    return LastSocketError();
  }
  return None;
}

int SSLSocket::SocketFd() const {
  if (!chain_) return -1;
  return static_cast<int>(BIO_get_fd(chain_.get(), nullptr));
}

SocketError SSLSocket::Run() {
  ThreadSigpipeBlock no_sigpipe;
  if (const SocketError error = CreateEvents(); error != None) return error;
  while (!end_.IsSet()) {
    chain_.reset();
    if (!WaitForConnectRequest()) continue;
    close_.Reset();
    state_ = SocketState::Connecting;
    if (OpenSocket() && HandshakeLoop()) {
      timers_.Start(Tick(), idle_interval_.load());
      state_ = SocketState::Connected;
      OnConnect(None);
      EventLoop();
      state_ = SocketState::Closing;
      ShutdownTls();
    }
    state_ = SocketState::Idle;
  }
  OPENSSL_thread_stop();
  return None;
}

bool SSLSocket::WaitForConnectRequest() {
  const Wake wake = WaitFor({Wake::kEnd, Wake::kConnectRequest}, 0, kWaitForever);
  if (wake != Wake::kConnectRequest) return false;
  connect_request_.Reset();
  const SocketError error = pending_error_.exchange(None);
  if (error == None) return true;
  OnConnect(error);
  // A refused request may have raced an accepted one; the accepted one stands.
  return state_.load() == SocketState::Connecting;
}

bool SSLSocket::OpenSocket() {
  UniqueFd owned(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!owned) {
    OnConnect(LastSocketError());
    return false;
  }
  BIO* socket_bio = BIO_new_socket(owned.get(), BIO_CLOSE);
  if (socket_bio == nullptr) {
    OnConnect(SocketBioFailed);
    return false;
  }
  // From here the BIO closes the socket.
  const int fd = owned.release();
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
    if (report.failed()) {
      OnConnect(report.failure);
      return false;
    }
    if ((report.events & kEventConnect) == 0) continue;
    if (report.connect_error != None) {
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
    OnConnect(SslBioFailed);
    return false;
  }
  SSL* ssl = nullptr;
  BIO_get_ssl(ssl_bio, &ssl);
  chain_.reset(BIO_push(ssl_bio, chain_.release()));
  if (ssl != nullptr) OnTlsCreated(ssl);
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
      OnConnect(EndRequested);
      return false;
    }
    if (wake == Wake::kClose) return false;
    if (wake != Wake::kNetwork) continue;
    const ReadinessReport report = TakeNetworkReport(events, false);
    if (report.failed()) {
      OnConnect(report.failure);
      return false;
    }
    if (const SocketError error = FirstEventError(report); error != None) {
      OnConnect(error);
      return false;
    }
  }
  return true;
}

SocketError SSLSocket::HandshakeFailureCode() const {
  const SocketError error = SocketPendingError(SocketFd());
  return error != None ? error : HandshakeFailed;
}

void SSLSocket::ClearRetryFlags() {
  read_wants_read_ = read_wants_write_ = write_wants_read_ = write_wants_write_ = false;
}

void SSLSocket::EventLoop() {
  receive_buffer_.EndPause();
  Raise(send_pending_);  // bytes queued before the connection was up
  ClearRetryFlags();
  for (;;) {
    const int timeout = RunTimers();
    const Wake wake = WaitFor({Wake::kEnd, Wake::kClose, Wake::kNetwork, Wake::kSendPending, Wake::kConnectRequest},
                              EventLoopSocketEvents(), timeout);
    if (wake == Wake::kTimeout || wake == Wake::kFailed) continue;
    if (wake == Wake::kEnd) {
      Close(false, EndRequested);
      return;
    }
    if (wake == Wake::kClose) return;
    if (!ServiceFlags()) return;
  }
}

// Calls OnIdle, OnReceiveTimeout and OnSendStalled when due; poll()'s
// time-out until the next is due. A peer that keeps sending but stops reading
// never meets the receive time-out, so a write stuck for as long ends the
// connection the same way.
int SSLSocket::RunTimers() {
  const uint32_t now = Tick();
  const ConnectionTimers::Periods periods = TimerPeriods();
  const ConnectionTimers::Due due = timers_.TakeDue(now, periods, receive_buffer_.IsPaused(), IsWriteWaiting());
  if (due.idle) OnIdle(*due.idle);
  if (due.receive_timeout) {
    OnReceiveTimeout(*due.receive_timeout);
  } else if (due.send_stalled) {
    OnSendStalled(*due.send_stalled);
  }
  return ConnectionTimers::PollTimeout(timers_.UntilNextDue(now, periods, IsWriteWaiting()));
}

// One pass over the flags found set; false when the connection is to end.
bool SSLSocket::ServiceFlags() {
  if (send_pending_.IsSet()) DoWrite();
  const ReadinessReport report = TakeNetworkReport(EventLoopSocketEvents(), false);
  if (report.failed()) {
    Close(false, report.failure);
    return false;
  }
  if ((report.events & kEventClose) != 0) {
    // poll reports the peer's FIN together with the bytes it sent before it,
    // which must be seen first: read them, so that the peer's last packets
    // (a quit, a notice) are not lost. After a reset nothing is left to read.
    if (report.close_error == None && (report.events & kEventRead) != 0) DoRead();
    if (report.close_error == None) {
      CloseKeepingReceived();
    } else {
      Close(false, report.close_error);
    }
    return false;
  }
  if (report.events != 0) ServiceReadiness(report.events);
  if (connect_request_.IsSet()) {
    connect_request_.Reset();
    const SocketError error = pending_error_.exchange(None);
    OnConnect(error != None ? error : AlreadyInProgress);
  }
  return true;
}

void SSLSocket::ServiceReadiness(unsigned events) {
  const bool readable = (events & kEventRead) != 0;
  const bool writable = (events & kEventWrite) != 0;
  if (readable) timers_.NoteReceive(Tick());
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
  short events = POLLRDHUP;
  if (!receive_buffer_.IsPaused() || write_wants_read_) events |= POLLIN;
  if (read_wants_write_ || write_wants_write_) events |= POLLOUT;
  return events;
}

void SSLSocket::DoRead() {
  if (state_.load() != SocketState::Connected || !chain_) {
    OnReceive(NotConnected);
    return;
  }
  unsigned char chunk[kReadChunk];
  BioFailure failure;
  bool paused = false;
  for (;;) {
    // Bytes the TLS layer has already decrypted stay there while paused,
    // until reading goes on.
    if (receive_buffer_.PauseIfFull()) {
      paused = true;
      break;
    }
    errno = 0;
    const int result = BIO_read(chain_.get(), chunk, kReadChunk);
    if (result <= 0) {
      failure = {result, errno};
      break;
    }
    timers_.NoteReceive(Tick());
    receive_buffer_.Append(chunk, static_cast<size_t>(result));
  }
  if (!paused && !NoteReadRetry()) {
    const SocketError error = TransferError(failure.result, failure.saved_errno);
    OnReceive(error);
    if (error == None) {
      CloseKeepingReceived();
    } else {
      Close(false, None);
    }
    return;
  }
  if (ReceiveBuffered() > 0) OnReceive(None);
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
    OnSend(NotConnected);
    return;
  }
  // Cleared before the drain looks at the queue: a block queued after this
  // raises the flag again.
  send_pending_.Reset();
  const SendQueue::DrainOutcome outcome =
      send_queue_.Drain([this](const unsigned char* bytes, size_t length) { return WriteSome(bytes, length); });
  if (outcome.has_room) OnSendRoom();
  if (!outcome.stalled) {
    // Blocks queued during the drain: written on the loop's next turn, after
    // it has looked at the socket and the other flags.
    if (outcome.more) Raise(send_pending_);
    if (outcome.reached_low_water) OnSend(None);
    return;
  }
  if (!NoteWriteRetry()) {
    OnSend(TransferError(write_failure_.result, write_failure_.saved_errno));
    Close(false, None);
  }
}

// One BIO write, inside the send queue's drain: the bytes it took, or nullopt
// (with the failure kept for DoWrite) when it took none.
std::optional<size_t> SSLSocket::WriteSome(const unsigned char* bytes, size_t length) {
  timers_.NoteWrite(Tick());
  errno = 0;
  const int written = BIO_write(chain_.get(), bytes, static_cast<int>(std::min<size_t>(length, INT_MAX)));
  if (written <= 0) {
    write_failure_ = {written, errno};
    return std::nullopt;
  }
  timers_.NoteSendProgress(Tick());
  return static_cast<size_t>(written);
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

// A close-notify that fails still tears the connection down; one that Stop
// interrupts leaves it to Run, with no hook: the worker is ending.
void SSLSocket::ShutdownTls() {
  SSL* ssl = nullptr;
  if (chain_) BIO_get_ssl(chain_.get(), &ssl);
  // A TLS operation stuck for room would make close-notify wait as well.
  if (read_wants_write_ || write_wants_write_) graceful_ = false;
  if (ssl != nullptr && graceful_.load() && ExchangeCloseNotify(ssl) == CloseNotify::kEnded) return;
  chain_.reset();
  state_ = SocketState::Idle;
  OnClose(close_error_.load());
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
    if (report.failed()) return CloseNotify::kFailed;
    if ((report.events & kEventClose) != 0) return CloseNotify::kDone;
  }
}

// Waits for the first of the given flags, in the order given (the network
// flag stands for itself and the socket's requested events). A time-out,
// an interrupted or failed wait report as such; callers retry.
SSLSocket::Wake SSLSocket::WaitFor(std::initializer_list<Wake> order, short socket_events, int timeout_ms) {
  pollfd entries[6];
  Wake owners[6];
  nfds_t count = 0;
  for (const Wake wake : order) {
    entries[count] = {FlagOf(wake).fd(), POLLIN, 0};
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

PollableFlag& SSLSocket::FlagOf(Wake wake) {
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

// Resets the network flag and reads the socket's report. The flag raised by
// Read (room again in the receive buffer) reads as kEventRead, so that reading
// goes on even when the rest of the data already sits decrypted in the TLS
// layer and the socket has nothing new.
ReadinessReport SSLSocket::TakeNetworkReport(short socket_events, bool connecting) {
  const bool room_again = network_.IsSet();
  if (room_again) network_.Reset();
  ReadinessReport report = ReadReadiness(SocketFd(), socket_events, connecting);
  if (!report.failed() && room_again && state_.load() == SocketState::Connected) report.events |= kEventRead;
  return report;
}

}  // namespace veltra
