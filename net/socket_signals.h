#pragma once
// A manual-reset signal made of an eventfd: once set it stays set, for every
// waiter, until it is reset. Its descriptor is what poll() waits on, so a
// thread can wait for several signals and a socket at once.

namespace veltra {

class ManualResetSignal {
 public:
  ManualResetSignal() = default;
  ~ManualResetSignal();
  ManualResetSignal(const ManualResetSignal&) = delete;
  ManualResetSignal& operator=(const ManualResetSignal&) = delete;

  // Makes the eventfd (unsignalled). 0, or the errno of the failure.
  int Create();
  bool valid() const { return fd_ >= 0; }
  // Readable (POLLIN) exactly while the signal is set.
  int fd() const { return fd_; }

  // False when the signal does not exist or the eventfd refused the write.
  bool Set();
  void Reset();
  // Looks without waiting.
  bool IsSet() const;

 private:
  int fd_ = -1;
};

}  // namespace veltra
