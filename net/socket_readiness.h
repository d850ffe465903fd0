#pragma once
// The readiness report of a socket: which network events happened, each with
// its own error code, in the shape of Winsock's event records, read from
// poll() without waiting.
//
// poll() is level-triggered: a caller asks only for the events it is ready to
// act on (POLLOUT only while a write waits for room), or it would wake at once
// on every pass.

namespace veltra {

// Event bits with Winsock's values.
inline constexpr unsigned kFdRead = 0x01;
inline constexpr unsigned kFdWrite = 0x02;
inline constexpr unsigned kFdConnect = 0x10;
inline constexpr unsigned kFdClose = 0x20;

struct ReadinessReport {
  bool ok = true;  // false: the report could not be read, error says why
  int error = 0;
  unsigned events = 0;
  int connect_error = 0;  // with kFdConnect: 0 means connected
  int close_error = 0;    // with kFdClose: 0 for an orderly close by the peer
};

// While connecting, writability, an error or a hang-up is FD_CONNECT with the
// socket's pending error. Otherwise POLLIN is FD_READ, POLLOUT is FD_WRITE,
// and a hang-up, an error or the peer's FIN (POLLRDHUP, when asked for) is
// FD_CLOSE with the socket's pending error, 0 for a FIN.
ReadinessReport ReadReadiness(int fd, short wanted, bool connecting);

// SO_ERROR of the socket as a Winsock code (which reading also clears), or
// the last socket error when it cannot be read.
int SocketPendingError(int fd);

// The per-event error codes in event-bit order; the first non-zero one, or 0.
int FirstEventError(const ReadinessReport& report);

}  // namespace veltra
