#pragma once
// A client TLS connection over IPv4 TCP (plain TCP when no context is set)
// with a worker thread of its own. The owner calls the public operations from
// any thread; the worker thread runs Run(), does every socket and TLS call,
// and reports through the virtual hooks, which all run on it (except the one
// case noted at Connect).
//
// The socket is non-blocking; every would-block result becomes a poll() over
// the socket and the object's signals, so the worker never blocks in a socket
// call. Owner and worker meet only in the two locked buffers and the signals.
//
// Writes go through OpenSSL's socket BIO, which cannot ask for MSG_NOSIGNAL:
// Run() therefore blocks SIGPIPE on the worker thread while it runs, and a
// write on a broken connection fails with EPIPE (reported as 10054) instead
// of ending the process. Any other thread that writes to sockets must see to
// SIGPIPE itself.
//
// Error codes handed to the hooks are Winsock numbers (security/winsock_errors.h)
// or the socket's own codes below.

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "tls/openssl_ptr.h"
#include "net/socket_readiness.h"
#include "net/socket_signals.h"

namespace veltra {

enum class SocketState : int { Idle = 0, Connecting = 1, Handshaking = 2, Connected = 3, Closing = 4 };

// Codes the socket produces itself.
inline constexpr int kSocketEndRequested = 20000;   // end signal during the handshake or while connected
inline constexpr int kSocketBioFailed = 20001;      // the socket BIO could not be made
inline constexpr int kSslBioFailed = 20002;         // the SSL BIO could not be made
inline constexpr int kHandshakeFailed = 20003;      // the handshake failed, the socket reports no error

class SSLSocket {
 public:
  static constexpr unsigned kDefaultReceiveBufferLimit = 256 * 1024;
  // Bytes taken from the TLS layer per read.
  static constexpr int kReadChunk = 5120;

  // The clock gives the ticks of the idle interval and the receive time-out;
  // the waits themselves run in real time.
  explicit SSLSocket(Clock& clock);
  // The worker thread must have left Run() before the object goes.
  virtual ~SSLSocket();
  SSLSocket(const SSLSocket&) = delete;
  SSLSocket& operator=(const SSLSocket&) = delete;

  // --- Owner side, any thread ---

  // Takes a reference of its own to the context (the caller keeps theirs).
  // An empty handle means plain TCP. Set before Connect.
  void SetContext(const SSL_CTX_Ptr& context);
  // Milliseconds, 0 = off.
  void SetIdleInterval(unsigned milliseconds);
  void SetReceiveTimeout(unsigned milliseconds);
  // Bytes; a limit of 0 = no limit.
  void SetSendQueueLimit(int bytes);
  void SetSendLowWater(int bytes);
  // The worker stops reading while the receive buffer holds at least this
  // many bytes (so TCP holds the peer back) and goes on once Read has taken
  // it below; 0 = no limit. Meanwhile the receive time-out is suspended.
  void SetReceiveBufferLimit(unsigned bytes);

  // Creates the signals that do not exist yet (the constructor creates them
  // all; this is the retry after a failure there). 0, or the Winsock code of
  // the first failure.
  int CreateEvents();

  // Asks the worker to connect to a 16-byte IPv4 address. The result arrives
  // in OnConnect: 10037 while an attempt is under way or a connection is up
  // (that connection stays up), 10014 for another length or no address. Empties both
  // buffers before the worker can start. If the worker cannot be signalled,
  // OnConnect runs at once on the calling thread with the error.
  void Connect(const sockaddr* address, int length);
  bool IsConnecting() const;
  SocketState State() const { return state_.load(); }

  // Queues a copy of the bytes; written once connected (Connect empties the
  // queue). True for no bytes (nothing is queued). False, with nothing
  // queued, while the queue holds at least the limit.
  bool Send(const void* data, int length);
  bool IsSendQueueFull();

  // Takes up to length received bytes; the count taken, 0 when none.
  unsigned Read(void* buffer, unsigned length);
  // Bytes waiting in the receive buffer.
  size_t ReceiveBuffered();

  // Ends the connection (or abandons an attempt, with no hook). OnClose gets
  // the error. Graceful sends TLS close-notify and waits, without a time-out,
  // for the peer's answer or its close (Stop ends the wait). Empties the
  // receive buffer; the send queue is left alone.
  void Close(bool graceful, int error);
  // Ends the worker for good: Run returns at its next look.
  void Stop();

  // --- Worker side (Run and the hooks) ---

  // setsockopt on the connection's socket: 0, the Winsock error, or 10038
  // without a socket. Meant for OnSocketCreated.
  int SetSockOpt(int option, const void* value, int value_length, int level = SOL_SOCKET);
  // The top of the BIO chain (the SSL BIO once the handshake has begun), or null.
  BIO* GetBio() const { return chain_.get(); }

  // The worker thread's body. Returns 0 once Stop has been seen (or the
  // Winsock code when the signals cannot be created).
  int Run();

 protected:
  // Hooks, all on the worker thread; the base versions do nothing unless said.
  // The socket exists and its BIO is made; not yet connecting.
  virtual void OnSocketCreated() {}
  // 0: connected (and handshaken with TLS); otherwise the attempt failed.
  virtual void OnConnect(int error) { (void)error; }
  // 0: the send queue drained past the low-water mark; otherwise a send failure.
  virtual void OnSend(int error) { (void)error; }
  // 0: received bytes wait in the buffer; otherwise a receive failure.
  virtual void OnReceive(int error) { (void)error; }
  // Nothing has been written for the idle interval.
  virtual void OnIdle(unsigned elapsed_ms) { (void)elapsed_ms; }
  // Nothing has been received for the receive time-out. Base: Close(false, 10060).
  virtual void OnReceiveTimeout(unsigned elapsed_ms);
  // The connection has been torn down; the error given with the close request.
  virtual void OnClose(int error) { (void)error; }

 private:
  enum class Wake { kEnd, kClose, kNetwork, kSendPending, kConnectRequest, kTimeout, kFailed };
  enum class CloseNotify { kDone, kFailed, kEnded };
  struct WriteOutcome {
    bool failed = false;
    bool reached_low_water = false;
    int result = 0;
    int saved_errno = 0;
  };

  bool WaitForConnectRequest();
  bool OpenSocket();
  bool AwaitConnected();
  bool HandshakeLoop();
  bool RunHandshake();
  int HandshakeFailureCode() const;
  void EventLoop();
  std::optional<uint32_t> RunTimers();
  bool ServiceSignals();
  void ServiceReadiness(unsigned events);
  void DoRead();
  bool PauseIfReceiveBufferFull();
  void AppendReceived(const unsigned char* bytes, int count);
  bool NoteReadRetry();
  void DoWrite();
  WriteOutcome WriteQueued();
  bool NoteWriteRetry();
  int ShutdownTls();
  CloseNotify ExchangeCloseNotify(SSL* ssl);
  void ClearRetryFlags();
  void EmptyReceiveBuffer();
  void CloseKeepingReceived();
  void EmptySendQueue();

  Wake WaitFor(std::initializer_list<Wake> order, short socket_events, int timeout_ms);
  ManualResetSignal& SignalOf(Wake wake);
  ReadinessReport TakeNetworkReport(short socket_events, bool connecting);
  short EventLoopSocketEvents();
  int SocketFd() const;
  uint32_t Tick() { return clock_.TickCount(); }

  Clock& clock_;
  SSL_CTX_Ptr context_;
  // Worker thread only (and the hooks, which run on it).
  BIO_Chain_Ptr chain_;
  sockaddr_in peer_{};
  // Every write is a read-modify-write, so the worker's exchange also sees the
  // address that Connect copied before it.
  std::atomic<int> pending_error_{0};

  std::atomic<uint32_t> idle_interval_{0};
  std::atomic<uint32_t> receive_timeout_{0};
  // Worker thread only.
  uint32_t last_write_tick_ = 0;
  uint32_t last_receive_tick_ = 0;

  // Created in this order: connect request, end, network, close, send pending.
  // The network signal stands beside the socket itself: Read sets it to wake
  // a worker whose reading was paused by a full receive buffer.
  ManualResetSignal connect_request_;
  ManualResetSignal end_;
  ManualResetSignal network_;
  ManualResetSignal close_;
  ManualResetSignal send_pending_;

  // TLS retry state, worker thread only.
  bool read_wants_read_ = false;
  bool read_wants_write_ = false;
  bool write_wants_read_ = false;
  bool write_wants_write_ = false;

  std::atomic<bool> graceful_{true};
  std::atomic<int> close_error_{0};
  std::atomic<SocketState> state_{SocketState::Idle};

  std::atomic<int> send_limit_{0};
  std::atomic<int> send_low_water_{0};
  std::atomic<unsigned> receive_limit_{kDefaultReceiveBufferLimit};

  // Send lock: guards the send queue, the queued-byte count and the current
  // block. Never held together with the receive lock; no hook runs under it.
  std::mutex send_lock_;
  std::deque<std::vector<unsigned char>> send_queue_;
  int queued_bytes_ = 0;  // blocks still in the queue, not the current block
  std::vector<unsigned char> current_block_;
  size_t current_offset_ = 0;  // bytes of the current block already written
  // The queue held at least the low-water mark at the start of a write pass
  // since the last OnSend(0).
  bool drain_reported_due_ = false;

  // Receive lock: guards the receive buffer and the paused flag. Never held
  // together with the send lock; no hook runs under it.
  std::mutex receive_lock_;
  std::deque<unsigned char> receive_buffer_;
  bool receive_paused_ = false;  // the worker stopped reading at the limit
};

}  // namespace veltra
