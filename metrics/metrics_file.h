#pragma once
// Writes the metrics so that a reader never sees a part of them: into a
// hidden temporary file in the same folder (which node_exporter, reading
// only *.prom files, passes over), synced, renamed over the file, and the
// folder synced.

#include <string>
#include <string_view>

namespace veltra {

// False with the reason (the step and the system's error text) in error.
[[nodiscard]] bool WriteMetricsFile(const std::string& path, std::string_view text, std::string& error);

}  // namespace veltra
