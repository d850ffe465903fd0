#pragma once
// A FIFO for the tests of code that must never wait on one. Should the code
// under test block opening it anyway, the guard opens its other end after a
// while, so that the open returns and the test fails (released()) instead of
// hanging: a reader's wait ends with an empty FIFO, a writer's with a reader
// kept until the guard goes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace veltra::test {

class GuardedFifo {
 public:
  explicit GuardedFifo(std::filesystem::path path,
                       std::chrono::milliseconds patience = std::chrono::milliseconds(2000));
  ~GuardedFifo();
  GuardedFifo(const GuardedFifo&) = delete;
  GuardedFifo& operator=(const GuardedFifo&) = delete;

  bool made() const { return made_; }
  // Some reader had to be released: it waited on the FIFO.
  bool released() const { return released_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  void Guard(std::chrono::milliseconds patience);

  std::filesystem::path path_;
  bool made_ = false;
  std::atomic<bool> released_{false};
  std::mutex lock_;
  std::condition_variable stopped_changed_;
  bool stopped_ = false;
  int reader_ = -1;  // the reading end that released a writer
  std::thread guard_;
};

}  // namespace veltra::test
