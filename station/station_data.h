#pragma once
// The start-up data step: the first log lines, the station's time zone, the
// station texts of the main window, the receive and send folders, and the
// sweep of old files.

#include <cstdint>
#include <string>

#include "config/station_settings.h"
#include "log/event_log.h"
#include "platform/clock.h"
#include "platform/station_time_zone.h"
#include "platform/station_display.h"

namespace veltra {

// The longest age a sweep can be given, in days.
inline constexpr int32_t kMaxSweepDays = 32767;
inline constexpr int32_t kLogRetentionDays = 7;

// False when a folder was missing (it is created, the last level only, and
// the next start goes on) or cannot be created.
[[nodiscard]] bool InitStationData(const StationSettings& conf, EventLog& log, StationDisplay& display, Clock& clock);

// Deletes every non-folder entry of folder last written more than days days
// ago; days above kMaxSweepDays count as kMaxSweepDays, and below 1 nothing
// is swept.
void SweepOldFiles(const std::string& folder, int32_t days, EventLog& log, Clock& clock);

}  // namespace veltra
