#pragma once
// Start-up and status reports to systemd (Type=notify). Without a notify
// socket (not started by systemd) they do nothing.

#include <string>

namespace veltra {

void NotifyServiceReady();
// One line for `systemctl status`; sent only when it changed.
void NotifyServiceStatus(const std::string& line);
void NotifyServiceStopping();

}  // namespace veltra
