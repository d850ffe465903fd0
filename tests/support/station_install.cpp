/*
 * Builds a throwaway station tree in a temporary folder, with a copy of the executable in bin, and
 * reads its logs back as UTF-8. The tree goes when the object does.
 */
#include "tests/support/station_install.h"

#include "text/gbk_text.h"

namespace veltra::test {

StationInstall::StationInstall(const std::string& executable, const std::string& ini_body) {
  namespace fs = std::filesystem;
  // The folders come first, since copying or writing a file does not create its parent.
  for (const char* sub : {"bin", "cfg", "log", "recv", "send"}) fs::create_directories(dir_ / sub);
  exe_name_ = fs::path(executable).filename().string();
  fs::copy_file(executable, bin() / exe_name_);
  if (!ini_body.empty()) WriteFile(dir_ / "cfg" / "NOVAR.ini", "[CONFIG]\r\n" + ini_body);
}

std::string StationInstall::LogText() const {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "log")) {
    // The iteration order is unspecified, so text from different log files may come in any order.
    all += GbkToUtf8Lossy(ReadFile(entry.path()));
  }
  return all;
}

std::filesystem::path StationInstall::WritePasswordFile(const std::string& password) const {
  const auto path = dir_ / "password";
  WriteFile(path, password + "\n");
  // The station refuses a password file that others can read.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return path;
}

}  // namespace veltra::test
