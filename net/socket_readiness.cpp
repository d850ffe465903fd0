#include "net/socket_readiness.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/winsock_errors.h"

namespace veltra {

int SocketPendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return LastSocketError();
  return WinsockErrorFromErrno(error);
}

ReadinessReport ReadReadiness(int fd, short wanted, bool connecting) {
  ReadinessReport report;
  pollfd entry{fd, wanted, 0};
  int ready = 0;
  do {
    ready = poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0 || (entry.revents & POLLNVAL) != 0) {
    report.ok = false;
    report.error = ready < 0 ? LastSocketError() : kWsaENotSock;
    return report;
  }
  const short seen = entry.revents;
  if (connecting) {
    if ((seen & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      report.events |= kFdConnect;
      report.connect_error = SocketPendingError(fd);
    }
    return report;
  }
  if ((seen & POLLIN) != 0) report.events |= kFdRead;
  if ((seen & POLLOUT) != 0) report.events |= kFdWrite;
  if ((seen & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
    report.events |= kFdClose;
    report.close_error = SocketPendingError(fd);
  }
  return report;
}

int FirstEventError(const ReadinessReport& report) {
  if ((report.events & kFdConnect) != 0 && report.connect_error != 0) return report.connect_error;
  if ((report.events & kFdClose) != 0 && report.close_error != 0) return report.close_error;
  return 0;
}

}  // namespace veltra
