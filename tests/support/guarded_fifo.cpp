#include "tests/support/guarded_fifo.h"

#include <fcntl.h>
#include <poll.h>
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
  if (reader_ >= 0) ::close(reader_);
}

// A writer opens without waiting only when a reader has the FIFO open: that
// reader is the one blocked in its open. A writer blocked in its open goes
// on once a reader comes, and what it writes tells that it was there.
void GuardedFifo::Guard(std::chrono::milliseconds patience) {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopped_changed_.wait_for(hold, patience, [this] { return stopped_; })) {
    const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
      released_ = true;
      ::close(writer);
    }
    if (reader_ < 0) reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    pollfd ready{reader_, POLLIN, 0};
    char bytes[4096];
    if (reader_ >= 0 && ::poll(&ready, 1, 200) > 0 && ::read(reader_, bytes, sizeof bytes) > 0) released_ = true;
  }
}

}  // namespace veltra::test
