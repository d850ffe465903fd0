#include "net/pollable_flag.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace veltra {

SocketError PollableFlag::Create() {
  UniqueFd fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!fd) return LastSocketError();
  fd_ = std::move(fd);
  return SocketError::None;
}

bool PollableFlag::Set() {
  if (!fd_) return false;
  const uint64_t one = 1;
  for (;;) {
    if (write(fd_.get(), &one, sizeof one) == static_cast<ssize_t>(sizeof one)) return true;
    // A full counter (EAGAIN) is still a set flag.
    if (errno == EAGAIN) return true;
    if (errno != EINTR) return false;
  }
}

void PollableFlag::Reset() {
  if (!fd_) return;
  uint64_t count = 0;
  // One read empties the counter; EAGAIN means it was not set.
  while (read(fd_.get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

bool PollableFlag::IsSet() const {
  if (!fd_) return false;
  pollfd entry{fd_.get(), POLLIN, 0};
  return poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

}  // namespace veltra
