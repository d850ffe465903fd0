#pragma once
// Names of the send folder as the station and the master spell them. The
// station applies for its files under upper-case names and the master names
// them back that way, while the folder's own names keep their case: a name
// from a record or from the master finds its file without regard to ASCII
// case.

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace veltra {

// The name of the entry of folder (ending in '/') that is not a folder and
// whose name equals name without regard to ASCII case: the exact name when
// there is such a file, else the first match in byte order. Nothing when
// there is none, or when name is not a plain file name.
std::optional<std::string> FindFileIgnoringCase(FileSystem& fs, const std::string& folder, std::string_view name);

// True for the name of an upload flag: it ends in ".ok" in any case and has
// a name before it.
bool IsOkFlagName(std::string_view name);

// The data file a flag stands for: the flag's name without its ".ok".
std::string_view FlaggedName(std::string_view flag);

inline constexpr std::string_view kOkSuffix = ".ok";
inline constexpr std::string_view kGzipFolder = "gz/";
inline constexpr std::string_view kGzipSuffix = ".gz";

}  // namespace veltra
