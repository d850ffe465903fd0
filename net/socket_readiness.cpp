/*
 * Takes one non-waiting poll() of a descriptor and turns its result bits into event bits, adding
 * the socket's pending error where a connect or close is reported. FirstEventError then works on
 * that stored report without touching the socket.
 */
#include "net/socket_readiness.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace veltra {

SocketError SocketPendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return LastSocketError();
  return SocketErrorFromErrno(error);
}

ReadinessReport ReadReadiness(int fd, short wanted, bool connecting) {
  ReadinessReport report;
  pollfd entry{fd, wanted, 0};
  int ready = 0;
  do {
    ready = poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // For a descriptor that is not open poll() succeeds and sets POLLNVAL, so errno says nothing and
  // the code is fixed here.
  if (ready < 0 || (entry.revents & POLLNVAL) != 0) {
    report.failure = ready < 0 ? LastSocketError() : SocketError::NotASocket;
    return report;
  }
  const short seen = entry.revents;
  if (connecting) {
    // A refused connect can be writable as well, so SO_ERROR decides between success and failure.
    if ((seen & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      report.events |= kEventConnect;
      report.connect_error = SocketPendingError(fd);
    }
    return report;
  }
  if ((seen & POLLIN) != 0) report.events |= kEventRead;
  if ((seen & POLLOUT) != 0) report.events |= kEventWrite;
  if ((seen & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
    report.events |= kEventClose;
    report.close_error = SocketPendingError(fd);
  }
  return report;
}

SocketError FirstEventError(const ReadinessReport& report) {
  if ((report.events & kEventConnect) != 0 && report.connect_error != SocketError::None) return report.connect_error;
  if ((report.events & kEventClose) != 0 && report.close_error != SocketError::None) return report.close_error;
  return SocketError::None;
}

}  // namespace veltra
