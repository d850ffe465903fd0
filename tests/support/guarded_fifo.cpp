#include "tests/support/guarded_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltra::test {

GuardedFifo::GuardedFifo(std::filesystem::path path, std::chrono::milliseconds patience) : path_(std::move(path)) {
  made_ = ::mkfifo(path_.c_str(), 0600) == 0;
  if (made_) guard_ = std::thread([this, patience] { Guard(patience); });
}

GuardedFifo::~GuardedFifo() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopped_ = true;
  }
  stopped_changed_.notify_all();
  if (guard_.joinable()) guard_.join();
}

// A writer opens without waiting only when a reader has the FIFO open: that
// reader is the one blocked in its open.
void GuardedFifo::Guard(std::chrono::milliseconds patience) {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopped_changed_.wait_for(hold, patience, [this] { return stopped_; })) {
    const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
      released_ = true;
      ::close(writer);
    }
  }
}

}  // namespace veltra::test
