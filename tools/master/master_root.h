#pragma once
// The master's root folder:
//   ROOT/stations/<station number>/password   the station's password record (0600)
//   ROOT/stations/<station number>/outbox/    files offered to the station
//   ROOT/stations/<station number>/inbox/     files the station uploaded
//   ROOT/stations/<station number>/archive/   files the station has confirmed
//   ROOT/log/                                 the packet codec's own day files
// Paths are only ever built from station numbers that IsValidStationNumber
// accepts.

#include <filesystem>
#include <string>
#include <string_view>

namespace veltra {

std::filesystem::path StationsDir(const std::filesystem::path& root);
// Empty when the number is not a valid station number.
std::filesystem::path StationDir(const std::filesystem::path& root, std::string_view station);
std::filesystem::path PasswordFile(const std::filesystem::path& root, std::string_view station);

inline constexpr const char* kStationSubfolders[] = {"outbox", "inbox", "archive"};

}  // namespace veltra
