/*
 * Builds the paths of a station's folder and password record, and hands back an empty path for a
 * refused number.
 */
#include "tools/master/master_root.h"

#include "tools/master/station_number.h"

namespace veltra {

std::filesystem::path StationsDir(const std::filesystem::path& root) { return root / "stations"; }

std::filesystem::path StationDir(const std::filesystem::path& root, std::string_view station) {
  if (!IsValidStationNumber(station)) return {};
  return StationsDir(root) / std::string(station);
}

std::filesystem::path PasswordFile(const std::filesystem::path& root, std::string_view station) {
  const std::filesystem::path dir = StationDir(root, station);
  // Without this check the result would be the relative path \"password\" in the working
  // directory.
  if (dir.empty()) return {};
  return dir / "password";
}

}  // namespace veltra
