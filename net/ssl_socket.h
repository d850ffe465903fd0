#pragma once
// A client TLS connection over IPv4 TCP (plain TCP when no context is set)
// with a worker thread of its own. The owner calls the public operations from
// any thread; the worker thread runs Run(), does every socket and TLS call,
// and reports through the virtual hooks, which all run on it (except the one
// case noted at Connect).
//
// The socket is non-blocking; every would-block result becomes a poll() over
// the socket and the object's flags, so the worker never blocks in a socket
// call. Owner and worker meet only in the two locked buffers and the flags.
//
// Writes go through OpenSSL's socket BIO, which cannot ask for MSG_NOSIGNAL:
// Run() therefore blocks SIGPIPE on the worker thread while it runs, and a
// write on a broken connection fails with EPIPE (reported as ConnectionReset)
// instead of ending the process. Any other thread that writes to sockets must see to
// SIGPIPE itself.
//
// Error codes handed to the hooks are SocketError values
// (net/socket_error_codes.h): Winsock's numbers and the socket's own codes.

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "net/connection_timers.h"
#include "net/pollable_flag.h"
#include "net/receive_buffer.h"
#include "net/send_queue.h"
#include "net/socket_error_codes.h"
#include "net/socket_readiness.h"
#include "platform/clock.h"
#include "tls/openssl_ptr.h"

namespace veltra {

enum class SocketState : int { Idle = 0, Connecting = 1, Handshaking = 2, Connected = 3, Closing = 4 };

class SSLSocket {
 public:
  static constexpr size_t kDefaultReceiveBufferLimit = ReceiveBuffer::kDefaultLimit;
  // Bytes taken from the TLS layer per read: a whole record (16 KB of
  // plain text at most), so one read takes what one decryption made.
  static constexpr int kReadChunk = 16 * 1024;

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
  void SetSendQueueLimit(size_t bytes);
  void SetSendLowWater(size_t bytes);
  // The worker stops reading while the receive buffer holds at least this
  // many bytes (so TCP holds the peer back) and goes on once Read has taken
  // it below; 0 = no limit. Meanwhile the receive time-out is suspended.
  void SetReceiveBufferLimit(size_t bytes);

  // Creates the flags that do not exist yet (the constructor creates them
  // all; this is the retry after a failure there). None, or the first
  // failure.
  [[nodiscard]] SocketError CreateEvents();

  // Asks the worker to connect to a 16-byte IPv4 address. The result arrives
  // in OnConnect: AlreadyInProgress while an attempt is under way or a
  // connection is up (that connection stays up), BadAddress for another
  // length or no address. Empties both buffers before the worker can start.
  // If the worker cannot be woken, OnConnect runs at once on the calling
  // thread with the error.
  void Connect(const sockaddr* address, int length);
  bool IsConnecting() const;
  SocketState State() const { return state_.load(); }

  // Queues a copy of the bytes; written once connected (Connect empties the
  // queue). True for no bytes (nothing is queued). False, with nothing
  // queued, while the queue holds at least the limit.
  [[nodiscard]] bool Send(const void* data, int length);
  // Queues a copy even while the queue holds its limit.
  void SendPastLimit(const void* data, int length);
  bool IsSendQueueFull();

  // Takes up to length received bytes; the count taken, 0 when none.
  unsigned Read(void* buffer, unsigned length);
  // Bytes waiting in the receive buffer.
  size_t ReceiveBuffered();

  // Ends the connection (or abandons an attempt, with no hook). OnClose gets
  // the error. Graceful sends TLS close-notify and waits, without a time-out,
  // for the peer's answer or its close (Stop ends the wait). Empties the
  // receive buffer; the send queue is left alone.
  void Close(bool graceful, SocketError error);
  // Ends the worker for good: Run returns at its next look.
  void Stop();

  // --- Worker side (Run and the hooks) ---

  // setsockopt on the connection's socket: None, the failure, or NotASocket
  // without a socket. Meant for OnSocketCreated.
  [[nodiscard]] SocketError SetSocketOption(int option, const void* value, int value_length,
                                            int level = SOL_SOCKET);
  // The top of the BIO chain (the SSL BIO once the handshake has begun), or null.
  BIO* GetBio() const { return chain_.get(); }

  // The worker thread's body. Returns None once Stop has been seen (or the
  // failure when the flags cannot be created).
  [[nodiscard]] SocketError Run();

 protected:
  // Hooks, all on the worker thread; the base versions do nothing unless said.
  // The socket exists and its BIO is made; not yet connecting.
  virtual void OnSocketCreated() {}
  // The TLS object of the connection exists; its handshake has not begun.
  virtual void OnTlsCreated(SSL* ssl) { (void)ssl; }
  // The address of the connection (or attempt) under way.
  const sockaddr_in& PeerAddress() const { return peer_; }
  // None: connected (and handshaken with TLS); otherwise the attempt failed.
  virtual void OnConnect(SocketError error) { (void)error; }
  // None: the send queue drained past the low-water mark; otherwise a send failure.
  virtual void OnSend(SocketError error) { (void)error; }
  // A drain left the send queue below its limit: a sender waiting for room
  // may go on. Called after every such drain, so it must be cheap.
  virtual void OnSendRoom() {}
  // None: received bytes wait in the buffer; otherwise a receive failure.
  virtual void OnReceive(SocketError error) { (void)error; }
  // Nothing has been written for the idle interval.
  virtual void OnIdle(unsigned elapsed_ms) { (void)elapsed_ms; }
  // Nothing has been received for the receive time-out. Base: Close(false, TimedOut).
  virtual void OnReceiveTimeout(unsigned elapsed_ms);
  // A write has waited for room for the receive time-out while the peer took
  // nothing. Base: Close(false, TimedOut), as a receive time-out.
  virtual void OnSendStalled(unsigned elapsed_ms);
  // The connection has been torn down; the error given with the close request.
  virtual void OnClose(SocketError error) { (void)error; }

 private:
  enum class Wake { kEnd, kClose, kNetwork, kSendPending, kConnectRequest, kTimeout, kFailed };
  enum class CloseNotify { kDone, kFailed, kEnded };
  // A BIO read or write that returned 0 or less, as it returned.
  struct BioFailure {
    int result = 0;
    int saved_errno = 0;
  };

  bool WaitForConnectRequest();
  bool OpenSocket();
  bool AwaitConnected();
  bool HandshakeLoop();
  bool RunHandshake();
  SocketError HandshakeFailureCode() const;
  void EventLoop();
  int RunTimers();
  bool ServiceFlags();
  void ServiceReadiness(unsigned events);
  void DoRead();
  bool NoteReadRetry();
  void DoWrite();
  std::optional<size_t> WriteSome(const unsigned char* bytes, size_t length);
  bool NoteWriteRetry();
  void ShutdownTls();
  CloseNotify ExchangeCloseNotify(SSL* ssl);
  void ClearRetryFlags();
  void CloseKeepingReceived();
  static void Raise(PollableFlag& flag);

  Wake WaitFor(std::initializer_list<Wake> order, short socket_events, int timeout_ms);
  PollableFlag& FlagOf(Wake wake);
  ReadinessReport TakeNetworkReport(short socket_events, bool connecting);
  short EventLoopSocketEvents();
  bool IsWriteWaiting() const { return write_wants_write_ || write_wants_read_; }
  int SocketFd() const;
  uint32_t Tick() { return clock_.TickCount(); }
  ConnectionTimers::Periods TimerPeriods() const { return {idle_interval_.load(), receive_timeout_.load()}; }

  Clock& clock_;
  SSL_CTX_Ptr context_;
  // Worker thread only (and the hooks, which run on it).
  BIO_Chain_Ptr chain_;
  sockaddr_in peer_{};
  // Every write is a read-modify-write, so the worker's exchange also sees the
  // address that Connect copied before it.
  std::atomic<SocketError> pending_error_{SocketError::None};

  std::atomic<uint32_t> idle_interval_{0};
  std::atomic<uint32_t> receive_timeout_{0};
  // Worker thread only.
  ConnectionTimers timers_;
  // The write that stalled the last drain, for DoWrite. Worker thread only.
  BioFailure write_failure_;

  // Created in this order: connect request, end, network, close, send pending.
  // The network flag stands beside the socket itself: Read sets it to wake
  // a worker whose reading was paused by a full receive buffer.
  PollableFlag connect_request_;
  PollableFlag end_;
  PollableFlag network_;
  PollableFlag close_;
  PollableFlag send_pending_;

  // TLS retry state, worker thread only.
  bool read_wants_read_ = false;
  bool read_wants_write_ = false;
  bool write_wants_read_ = false;
  bool write_wants_write_ = false;

  std::atomic<bool> graceful_{true};
  std::atomic<SocketError> close_error_{SocketError::None};
  std::atomic<SocketState> state_{SocketState::Idle};

  // Each has a lock of its own; the two are never held together, and no
  // hook runs under either.
  SendQueue send_queue_;
  ReceiveBuffer receive_buffer_;
};

}  // namespace veltra
