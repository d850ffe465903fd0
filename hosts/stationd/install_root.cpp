/*
 * Works out an installation's folders and control socket from the options and moves the process
 * into ROOT/bin. A relative --root is resolved against the working directory of the moment, so
 * paths have to be resolved before EnterInstallRoot changes it: st1 seen from /srv is /srv/st1,
 * but afterwards /srv/st1/bin/st1.
 */
#include "hosts/stationd/install_root.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tls/tls_context.h"

namespace veltra {

namespace fs = std::filesystem;

InstallPaths ResolveInstallPaths(const HostOptions& options) {
  InstallPaths paths;
  std::error_code ec;
  if (options.root) {
    paths.root = fs::absolute(*options.root, ec).lexically_normal().string();
    while (paths.root.size() > 1 && paths.root.back() == '/') paths.root.pop_back();
    // An instance folder may keep its CA file at its top when it has no
    // programs of its own in bin.
    const fs::path in_bin = fs::path(paths.root) / "bin" / "ca.cer";
    paths.trust_folder = fs::exists(in_bin, ec) ? (fs::path(paths.root) / "bin").string() : paths.root;
  } else {
    // The trust folder stays empty here, which stands for the executable's folder.
    paths.root = fs::path(ExecutableDir()).parent_path().string();
  }
  paths.control_socket =
      options.control_socket ? *options.control_socket : (fs::path(paths.root) / "stationd.sock").string();
  return paths;
}

bool EnterInstallRoot(const HostOptions& options, std::string& error) {
  if (!options.root) return true;
  const std::string bin = ResolveInstallPaths(options).root + "/bin";
  if (::chdir(bin.c_str()) != 0) {
    error = "cannot work in " + bin + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace veltra
