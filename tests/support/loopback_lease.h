#pragma once
// A loopback host 127.0.0.N held by this process for a test server on it: a
// lock file per host in /tmp, locked with flock, so that test processes
// running side by side never pick a host that another one holds, not even
// between a server's stop and its restart on the same host.

#include <string>

#include "platform/unique_fd.h"

namespace veltra::test {

class LoopbackLease {
 public:
  LoopbackLease() = default;  // holds nothing
  // The next host no test process holds (N from 2 to 254, spread by the
  // process id); one that holds nothing when every host is held.
  static LoopbackLease Take();

  bool held() const { return static_cast<bool>(lock_); }
  const std::string& host() const { return host_; }

 private:
  UniqueFd lock_;
  std::string host_;
};

}  // namespace veltra::test
