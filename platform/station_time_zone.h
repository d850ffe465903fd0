#pragma once
// The station keeps its own zone, UTC+8, whatever the machine's zone is: its
// log stamps, day files and displays read in the master's local time.

namespace veltra {

// Sets the process's zone to UTC+8; false when the environment cannot be set.
[[nodiscard]] bool FixStationTimeZone();

}  // namespace veltra
