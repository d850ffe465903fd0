#pragma once
// Station numbers as folder names. A number from the wire is outside input:
// only 1 to 15 characters of [A-Za-z0-9_-] are ever used as a path element,
// so no number can name a parent, a hidden file or another folder.

#include <cstddef>
#include <string_view>

namespace veltra {

inline constexpr size_t kMaxStationNumberLength = 15;

bool IsValidStationNumber(std::string_view number);

}  // namespace veltra
