#pragma once
// The station's refused-file identifiers (RefuseFileName, RefuseFilenum).

#include <string_view>

#include "config/conf_str.h"

namespace veltra {

// False when the name, upper-cased, contains any of the first RefuseFilenum
// identifiers, upper-cased (an empty identifier is in every name).
bool IsAccepted(std::string_view name, const ConfStr& conf);

}  // namespace veltra
