/*
 * Passes the service's state to systemd through sd_notify and discards the results, so a failed
 * report does not reach the caller.
 */
#include "hosts/stationd/service_notify.h"

#include <systemd/sd-daemon.h>

namespace veltra {

void NotifyServiceReady() { static_cast<void>(sd_notify(0, "READY=1")); }

void NotifyServiceStatus(const std::string& line) {
  // Loop thread only.
  static std::string last;
  // An empty first line counts as unchanged, because last starts empty.
  if (line == last) return;
  last = line;
  const std::string message = "STATUS=" + line;
  static_cast<void>(sd_notify(0, message.c_str()));
}

void NotifyServiceStopping() { static_cast<void>(sd_notify(0, "STOPPING=1")); }

}  // namespace veltra
