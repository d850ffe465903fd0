#pragma once
// The station's refused-file identifiers (RefuseFileName, RefuseFilenum).

#include <string_view>

#include "config/station_settings.h"

namespace veltra {

// False when the name, upper-cased, contains any of the first RefuseFilenum
// identifiers, upper-cased (an empty identifier is in every name).
bool IsAccepted(std::string_view name, const StationSettings& conf);

}  // namespace veltra
