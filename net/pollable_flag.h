#pragma once
// A flag made of an eventfd: once raised it stays raised, for every waiter,
// until it is cleared. Its descriptor is what poll() waits on, so a thread can
// wait for several flags and a socket at once.

#include "net/socket_error_codes.h"
#include "platform/unique_fd.h"

namespace veltra {

class PollableFlag {
 public:
  PollableFlag() = default;

  // Makes the eventfd (cleared). None, or the failure.
  [[nodiscard]] SocketError Create();
  bool valid() const { return static_cast<bool>(fd_); }
  // Readable (POLLIN) exactly while the flag is set.
  int fd() const { return fd_.get(); }

  // False when the flag does not exist or the eventfd refused the write.
  [[nodiscard]] bool Set();
  void Reset();
  // Looks without waiting.
  bool IsSet() const;

 private:
  UniqueFd fd_;
};

}  // namespace veltra
