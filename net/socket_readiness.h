#pragma once
// The readiness report of a socket: which network events happened, each with
// its own error code, read from poll() without waiting.
//
// poll() is level-triggered: a caller asks only for the events it is ready to
// act on (POLLOUT only while a write waits for room), or it would wake at once
// on every pass.

#include "net/socket_error_codes.h"

namespace veltra {

// Event bits of a report.
inline constexpr unsigned kEventRead = 0x01;
inline constexpr unsigned kEventWrite = 0x02;
inline constexpr unsigned kEventConnect = 0x10;
inline constexpr unsigned kEventClose = 0x20;

struct ReadinessReport {
  // Not None: the report could not be read, and this says why.
  SocketError failure = SocketError::None;
  unsigned events = 0;
  SocketError connect_error = SocketError::None;  // with kEventConnect: None means connected
  SocketError close_error = SocketError::None;    // with kEventClose: None for an orderly close by the peer

  bool failed() const { return failure != SocketError::None; }
};

// While connecting, writability, an error or a hang-up is kEventConnect with
// the socket's pending error. Otherwise POLLIN is kEventRead, POLLOUT is
// kEventWrite, and a hang-up, an error or the peer's FIN (POLLRDHUP, when
// asked for) is kEventClose with the socket's pending error, None for a FIN.
[[nodiscard]] ReadinessReport ReadReadiness(int fd, short wanted, bool connecting);

// SO_ERROR of the socket (which reading also clears), or the last socket
// error when it cannot be read.
[[nodiscard]] SocketError SocketPendingError(int fd);

// The per-event error codes in event-bit order; the first that is not None.
[[nodiscard]] SocketError FirstEventError(const ReadinessReport& report);

}  // namespace veltra
