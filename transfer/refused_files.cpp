#include "transfer/refused_files.h"

#include <algorithm>

#include "transfer/file_list.h"

namespace veltra {

bool IsAccepted(std::string_view name, const ConfStr& conf) {
  const size_t count = std::min(static_cast<size_t>(std::max(conf.RefuseFilenum, 0)), conf.RefuseFileName.size());
  if (count == 0) return true;
  const std::string upper = AsciiUpper(name);
  for (size_t i = 0; i < count; ++i) {
    if (upper.find(AsciiUpper(conf.RefuseFileName[i])) != std::string::npos) return false;
  }
  return true;
}

}  // namespace veltra
