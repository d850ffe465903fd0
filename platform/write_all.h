#pragma once
// Writes every byte to a descriptor, going on after short writes and
// interruptions. False on the first real error.

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace veltra {

inline bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace veltra
