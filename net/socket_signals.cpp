#include "net/socket_signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace veltra {

ManualResetSignal::~ManualResetSignal() {
  if (fd_ >= 0) close(fd_);
}

int ManualResetSignal::Create() {
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return errno;
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  return 0;
}

bool ManualResetSignal::Set() {
  if (fd_ < 0) return false;
  const uint64_t one = 1;
  for (;;) {
    if (write(fd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) return true;
    // A full counter (EAGAIN) is still a set signal.
    if (errno == EAGAIN) return true;
    if (errno != EINTR) return false;
  }
}

void ManualResetSignal::Reset() {
  if (fd_ < 0) return;
  uint64_t count = 0;
  // One read empties the counter; EAGAIN means it was not set.
  while (read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

bool ManualResetSignal::IsSet() const {
  if (fd_ < 0) return false;
  pollfd entry{fd_, POLLIN, 0};
  return poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

}  // namespace veltra
