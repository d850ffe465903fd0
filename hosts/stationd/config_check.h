#pragma once
// The installation check of --check-config: reads what the station would read
// at start-up (the configuration, the CA file, the cipher table, the key store
// and credentials files) and looks at the transfer folders, without changing
// anything on disk. Relative paths start at the working directory, as the
// station's do (ROOT/bin).

#include <string>
#include <vector>

#include "hosts/stationd/install_root.h"
#include "hosts/common/host_options.h"

namespace veltra {

struct ConfigProblem {
  // True when the station could not start, could not store a file or would
  // never connect; false for what only limits it.
  bool fatal = true;
  std::string text;  // one line
};

std::vector<ConfigProblem> CheckInstallation(const HostOptions& options, const InstallPaths& paths);

}  // namespace veltra
