#pragma once
// The station's configuration file ../cfg/NOVAR.ini, section CONFIG: reading
// it into the settings, writing them back, the server list they give and the
// dump written to the log, each by the rows of kSettingRows.

#include <string>
#include <vector>

#include "config/ini_file.h"
#include "config/station_settings.h"
#include "log/logger.h"

namespace veltra {

inline constexpr const char* kConfigPath = "../cfg/NOVAR.ini";
inline constexpr const char* kConfigSection = "CONFIG";

struct ConfigReading {
  veltra::StationSettings conf;
  // What the reader had to cut or leave out, one log line each.
  std::vector<std::string> notes;
};

ConfigReading ReadConfig(const IniFile& file);
// Sets every written key of the record, in the table's order, leaving other
// lines alone.
void WriteConfig(IniFile& file, const veltra::StationSettings& conf);
// The servers of the record's Protocol, in the order to try them; empty for a
// Protocol outside 0 to 3.
veltra::ServerList BuildServerList(const veltra::StationSettings& conf);
void DumpConfig(const veltra::StationSettings& conf, Logger& log);

// The rows the dump shows, in its order.
std::vector<const SettingRow*> DumpedRows();

// The value of the row's key as the writer stores it.
std::string WrittenValue(const SettingRow& row, const StationSettings& conf);

// The refused ids of a RefuseFileName value (GBK): split at commas, empty
// pieces skipped, each piece trimmed.
std::vector<std::string> SplitRefusedIds(std::string_view gbk_value);

}  // namespace veltra
