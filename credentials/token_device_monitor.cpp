/*
 * Boils queued USB events down to one yes or no through libudev. The constructor hands its handles
 * to udev_ only after every setup step has succeeded, so the other methods need test nothing but
 * that pointer. Without libudev the same methods are stubs for an unavailable monitor.
 */
#include "credentials/token_device_monitor.h"

#include "platform/free_with.h"

#if VELTRA_HAVE_LIBUDEV
#include <libudev.h>

#include <cstring>
#include <memory>
#endif

namespace veltra {

#if VELTRA_HAVE_LIBUDEV

namespace {

using UdevPtr = std::unique_ptr<udev, FreeWith<udev_unref>>;
using MonitorPtr = std::unique_ptr<udev_monitor, FreeWith<udev_monitor_unref>>;
using DevicePtr = std::unique_ptr<udev_device, FreeWith<udev_device_unref>>;

bool IsAddOrRemove(udev_device* device) {
  const char* action = udev_device_get_action(device);
  return action != nullptr && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0);
}

}  // namespace

// The monitor goes before the context it was made from.
struct TokenDeviceMonitor::Udev {
  UdevPtr context;
  MonitorPtr monitor;
};

TokenDeviceMonitor::TokenDeviceMonitor() {
  auto made = std::make_unique<Udev>();
  made->context.reset(udev_new());
  // Each early return destroys made, freeing what was opened so far and leaving udev_ null.
  if (!made->context) return;
  made->monitor.reset(udev_monitor_new_from_netlink(made->context.get(), "udev"));
  if (!made->monitor) return;
  // Tokens are USB devices; other subsystems' changes are not the token's.
  if (udev_monitor_filter_add_match_subsystem_devtype(made->monitor.get(), "usb", nullptr) < 0 ||
      udev_monitor_enable_receiving(made->monitor.get()) < 0) {
    return;
  }
  udev_ = std::move(made);
}

// Defaulted here because deleting Udev needs its full definition, which the header lacks.
TokenDeviceMonitor::~TokenDeviceMonitor() = default;

bool TokenDeviceMonitor::available() const { return udev_ != nullptr; }

int TokenDeviceMonitor::fd() const { return udev_ ? udev_monitor_get_fd(udev_->monitor.get()) : -1; }

bool TokenDeviceMonitor::TakeChanges() {
  if (!udev_) return false;
  bool changed = false;
  // The monitor's descriptor is non-blocking: receive until it is empty.
  while (const DevicePtr device{udev_monitor_receive_device(udev_->monitor.get())}) {
    // No early exit on a match: events left queued would keep the descriptor readable and report
    // the same burst again.
    if (IsAddOrRemove(device.get())) changed = true;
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
