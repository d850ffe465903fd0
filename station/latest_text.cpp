#include "station/latest_text.h"

#include <utility>

namespace veltra {

bool LatestText::Set(std::string_view text) {
  MutexLock lock(mutex_);
  text_.assign(text);
  if (show_pending_) return false;
  show_pending_ = true;
  return true;
}

std::string LatestText::Take() {
  MutexLock lock(mutex_);
  show_pending_ = false;
  return std::exchange(text_, std::string());
}

}  // namespace veltra
