/*
 * Screens a file name by substring search against the station's refused identifiers.
 */
#include "transfer/refused_files.h"

#include <algorithm>

#include "transfer/file_list.h"

namespace veltra {

bool IsAccepted(std::string_view name, const StationSettings& conf) {
  // A negative count becomes 0 and a large one stops at the list's end.
  const size_t count = std::min(static_cast<size_t>(std::max(conf.refused_count, 0)), conf.refused_ids.size());
  if (count == 0) return true;
  const std::string upper = AsciiUpper(name);
  for (size_t i = 0; i < count; ++i) {
    if (upper.find(AsciiUpper(conf.refused_ids[i])) != std::string::npos) return false;
  }
  return true;
}

}  // namespace veltra
