#pragma once
// Where an installation's parts are: ROOT/bin is the station's working
// directory (the configuration's relative paths start there), ROOT/cfg and
// ROOT/log beside it. Without --root, ROOT is the executable's parent folder
// and the working directory is left as it is.

#include <string>

#include "hosts/common/host_options.h"

namespace veltra {

struct InstallPaths {
  std::string root;
  // The folder whose ca.cer is trusted; empty: the executable's folder.
  std::string trust_folder;
  std::string control_socket;
};

InstallPaths ResolveInstallPaths(const HostOptions& options);

// With --root, makes ROOT/bin the working directory; false (error says why)
// when it is not a folder that can be entered.
[[nodiscard]] bool EnterInstallRoot(const HostOptions& options, std::string& error);

}  // namespace veltra
