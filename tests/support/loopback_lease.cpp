#include "tests/support/loopback_lease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>

namespace veltra::test {

LoopbackLease LoopbackLease::Take() {
  static std::atomic<unsigned> counter{0};
  const unsigned start = static_cast<unsigned>(getpid()) * 7u + counter.fetch_add(13u);
  for (unsigned i = 0; i < 253u; ++i) {
    const std::string host = "127.0.0." + std::to_string((start + i) % 253u + 2u);
    // Every test process shares /tmp, whatever its TMPDIR; the files stay,
    // since removing one could race with another process's lock of it.
    const std::string path = "/tmp/veltra-test-" + host + ".lock";
    UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
    LoopbackLease lease;
    lease.lock_ = std::move(lock);
    lease.host_ = host;
    return lease;
  }
  return {};
}

}  // namespace veltra::test
