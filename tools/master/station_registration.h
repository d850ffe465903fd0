#pragma once
// Registering a station in the master's root: its folders and its password
// record. Used by the add-station command and by tests that set up a master.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tools/master/status.h"

namespace veltra {

// Creates ROOT/stations/<station>/ with outbox/, inbox/ and archive/ (kept
// when they exist) and writes the password record, replacing an earlier one.
// The root itself must exist. The password (UTF-8) must be one a station can
// send: not empty, at most 17 bytes in GBK.
Status RegisterStation(const std::filesystem::path& root, std::string_view station,
                       std::string_view password, uint32_t iterations);

// The first line of the file without its line end, as the station reads its
// own password file; nothing when the file cannot be read.
std::optional<std::string> ReadPasswordFile(const std::filesystem::path& path);

}  // namespace veltra
