#pragma once
// A station installation laid out for a test: ROOT/bin with the executable,
// ROOT/cfg/NOVAR.ini, ROOT/log and the transfer folders.

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace veltra::test {

class StationInstall {
 public:
  // ini_body: the lines of the CONFIG section (CRLF), or empty for no file.
  StationInstall(const std::string& executable, const std::string& ini_body);

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path bin() const { return dir_ / "bin"; }
  std::string executable() const { return (bin() / exe_name_).string(); }
  // Every log file's text, as UTF-8.
  std::string LogText() const;
  std::filesystem::path WritePasswordFile(const std::string& password) const;

 private:
  TempDir dir_;
  std::string exe_name_;
};

}  // namespace veltra::test
