#pragma once
// veltra-station's --help: its command line and its options (the hosts'
// table). Qt's own options (-platform and the like) are taken out by
// QApplication before the station's are read.

#include <string>

namespace veltra::desktop {

std::string DesktopUsage();

}  // namespace veltra::desktop
