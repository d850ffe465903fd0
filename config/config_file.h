#pragma once
// The station's configuration file ../cfg/NOVAR.ini, section CONFIG: reading
// it into a ConfStr, writing a ConfStr back, the server list it gives and the
// dump written to the log.

#include <string>
#include <vector>

#include "config/station_settings.h"
#include "log/logger.h"
#include "config/ini_file.h"

namespace veltra {

inline constexpr const char* kConfigPath = "../cfg/NOVAR.ini";
inline constexpr const char* kConfigSection = "CONFIG";
inline constexpr const char* kDefaultGroundAddress = "127.0.0.1";
inline constexpr const char* kDefaultSatelliteAddress = "127.0.0.2";
inline constexpr const char* kDefaultRecvFilePath = "../recv/";
inline constexpr const char* kDefaultSendFilePath = "../send/";

struct ConfigReading {
  veltra::StationSettings conf;
  // What the reader had to cut or leave out, one log line each.
  std::vector<std::string> notes;
};

ConfigReading ReadConfig(const IniFile& file);
// Sets every key of the record, in the file's order, leaving other lines alone.
void WriteConfig(IniFile& file, const veltra::StationSettings& conf);
// The servers of the record's Protocol, in the order to try them; empty for a
// Protocol outside 0 to 3.
veltra::ServerList BuildServerList(const veltra::StationSettings& conf);
void DumpConfig(const veltra::StationSettings& conf, Logger& log);

// The refused ids of a RefuseFileName value (GBK): split at commas, empty
// pieces skipped, each piece trimmed.
std::vector<std::string> SplitRefusedIds(std::string_view gbk_value);

}  // namespace veltra
