/*
 * Settles which folder the station works in and makes sure the process stands in its bin. A start
 * with ../cfg beside it stays where it is; any other goes to the given root, which is made first
 * when its bin is missing. Failures come back as a text in the result, not as exceptions.
 */
#include "hosts/desktop/desktop_installation.h"

#include <QStandardPaths>
#include <filesystem>
#include <system_error>

namespace veltra::desktop {
namespace {

namespace fs = std::filesystem;

// bin/, cfg/ and log/, for the operator alone; the transfer folders are made
// by the start-up from the configuration.
bool MakeUserInstallation(const fs::path& root, std::error_code& error) {
  for (const char* sub : {"bin", "cfg", "log"}) {
    fs::create_directories(root / sub, error);
    if (error) return false;
  }
  // create_directories leaves the modes to the umask, so each folder is set to 0700 here,
  // including one that already stood.
  for (const fs::path& folder : {root, root / "bin", root / "cfg", root / "log"}) {
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) return false;
  }
  return true;
}

}  // namespace

std::string UserInstallationRoot() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString() + "/veltra/station";
}

DesktopInstallation EnterInstallation(const std::string& user_root) {
  DesktopInstallation installation;
  std::error_code error;
  if (fs::is_directory("../cfg", error)) {
    installation.ok = true;
    installation.root = fs::current_path(error).parent_path().string();
    return installation;
  }
  const fs::path root(user_root);
  if (!fs::is_directory(root / "bin", error) && !MakeUserInstallation(root, error)) {
    installation.error = "无法建立小站目录" + root.string() + "：" + error.message();
    return installation;
  }
  // From here on relative paths such as ../cfg resolve inside this installation.
  fs::current_path(root / "bin", error);
  if (error) {
    installation.error = "无法进入小站目录" + (root / "bin").string() + "：" + error.message();
    return installation;
  }
  installation.ok = true;
  installation.root = root.string();
  // With ca.cer in neither folder the root is still named; a failed lookup in bin counts as
  // absent.
  installation.trust_folder = fs::exists(root / "bin" / "ca.cer", error) ? (root / "bin").string() : root.string();
  return installation;
}

}  // namespace veltra::desktop
