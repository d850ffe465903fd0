#pragma once
// Where the window's station works. Started in an installation's bin folder
// (its parent holds cfg/), it works there as ever, trusting the ca.cer beside
// the executable. Started anywhere else, as from the desktop's menu, it works
// in the operator's own installation, $XDG_DATA_HOME/veltra/station
// (~/.local/share/veltra/station), made on the first start with bin/, cfg/
// and log/ for the operator alone; it trusts ROOT/bin/ca.cer, or ROOT/ca.cer.

#include <optional>
#include <string>

namespace veltra::desktop {

struct DesktopInstallation {
  bool ok = false;
  std::string root;
  // Where ca.cer is looked for, when not beside the executable.
  std::optional<std::string> trust_folder;
  std::string error;  // why the installation could not be entered
};

// Moves into the installation's bin folder. user_root: the operator's own
// installation, used when the working directory is no installation's bin.
DesktopInstallation EnterInstallation(const std::string& user_root);

// $XDG_DATA_HOME/veltra/station.
std::string UserInstallationRoot();

}  // namespace veltra::desktop
