#pragma once
// The start-up data step: the first log lines, the station's time zone, the
// station texts of the main window, the receive and send folders, and the
// sweep of old files.

#include <cstdint>
#include <string>

#include "config/station_settings.h"
#include "log/logger.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/station_time_zone.h"
#include "platform/station_display.h"

namespace veltra {

// The longest age a sweep can be given, in days.
inline constexpr int32_t kMaxSweepDays = 32767;
inline constexpr int32_t kLogRetentionDays = 7;

// False when a folder was missing (it is created, the last level only, and
// the next start goes on) or cannot be created. log_folder holds the day
// files of the log, swept of those older than kLogRetentionDays.
[[nodiscard]] bool InitStationData(const StationSettings& conf, const std::string& log_folder, Logger& log,
                                   StationDisplay& display, Clock& clock, FileSystem& fs);

// Deletes every entry of folder but its folders (a link is an entry of its
// own, whatever it points to) last written more than days days ago; days
// above kMaxSweepDays count as kMaxSweepDays, and below 1 nothing is swept.
void SweepOldFiles(const std::string& folder, int32_t days, Logger& log, Clock& clock, FileSystem& fs);

}  // namespace veltra
