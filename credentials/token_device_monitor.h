#pragma once
// Device changes, for the token watch: a udev monitor of USB devices where
// libudev is available, a monitor that never reports anything otherwise (the
// token timer still runs). The host polls fd() on the loop thread and calls
// TakeChanges when it is readable; a change means CheckToken (and, while the
// certificate dialog is open, a refresh of its list one second later).

#include <memory>

namespace veltra {

class TokenDeviceMonitor {
 public:
  TokenDeviceMonitor();
  ~TokenDeviceMonitor();
  TokenDeviceMonitor(const TokenDeviceMonitor&) = delete;
  TokenDeviceMonitor& operator=(const TokenDeviceMonitor&) = delete;

  // Whether device changes are reported at all (udev there and reachable).
  bool available() const;
  // The descriptor to poll for input; -1 when not available.
  int fd() const;
  // Reads every pending event: true when a device was added or removed.
  bool TakeChanges();

 private:
  struct Udev;
  std::unique_ptr<Udev> udev_;
};

}  // namespace veltra
