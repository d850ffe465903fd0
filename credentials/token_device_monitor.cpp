#include "credentials/token_device_monitor.h"

#if VELTRA_HAVE_LIBUDEV
#include <libudev.h>

#include <cstring>
#endif

namespace veltra {

#if VELTRA_HAVE_LIBUDEV

struct TokenDeviceMonitor::Udev {
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  ~Udev() {
    if (monitor != nullptr) udev_monitor_unref(monitor);
    if (context != nullptr) udev_unref(context);
  }
};

TokenDeviceMonitor::TokenDeviceMonitor() {
  auto made = std::make_unique<Udev>();
  made->context = udev_new();
  if (made->context == nullptr) return;
  made->monitor = udev_monitor_new_from_netlink(made->context, "udev");
  if (made->monitor == nullptr) return;
  // Tokens are USB devices; other subsystems' changes are not the token's.
  if (udev_monitor_filter_add_match_subsystem_devtype(made->monitor, "usb", nullptr) < 0 ||
      udev_monitor_enable_receiving(made->monitor) < 0) {
    return;
  }
  udev_ = std::move(made);
}

TokenDeviceMonitor::~TokenDeviceMonitor() = default;

bool TokenDeviceMonitor::available() const { return udev_ != nullptr; }

int TokenDeviceMonitor::fd() const { return udev_ ? udev_monitor_get_fd(udev_->monitor) : -1; }

bool TokenDeviceMonitor::TakeChanges() {
  if (!udev_) return false;
  bool changed = false;
  // The monitor's descriptor is non-blocking: receive until it is empty.
  while (udev_device* device = udev_monitor_receive_device(udev_->monitor)) {
    const char* action = udev_device_get_action(device);
    if (action != nullptr && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0)) changed = true;
    udev_device_unref(device);
  }
  return changed;
}

#else

struct TokenDeviceMonitor::Udev {};

TokenDeviceMonitor::TokenDeviceMonitor() = default;
TokenDeviceMonitor::~TokenDeviceMonitor() = default;
bool TokenDeviceMonitor::available() const { return false; }
int TokenDeviceMonitor::fd() const { return -1; }
bool TokenDeviceMonitor::TakeChanges() { return false; }

#endif

}  // namespace veltra
