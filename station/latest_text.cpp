/*
 * Three flags under one mutex decide whether a new text is posted, left to the pending show or
 * held for a tick.
 */
#include "station/latest_text.h"

#include <utility>

namespace veltra {

bool LatestText::Set(std::string_view text) {
  MutexLock lock(mutex_);
  text_.assign(text);
  if (show_pending_) return false;
  if (paced_ && !may_post_) {
    unshown_ = true;
    return false;
  }
  show_pending_ = true;
  may_post_ = false;
  return true;
}

std::string LatestText::Take() {
  MutexLock lock(mutex_);
  show_pending_ = false;
  unshown_ = false;
  return std::exchange(text_, std::string());
}

std::optional<std::string> LatestText::TakeOnTick() {
  MutexLock lock(mutex_);
  // A posted show is on its way and shows the latest text.
  if (show_pending_) return std::nullopt;
  if (unshown_) {
    unshown_ = false;
    // This show uses up the tick's allowance, so a Set right after it waits for the next tick.
    may_post_ = false;
    return std::exchange(text_, std::string());
  }
  may_post_ = true;
  return std::nullopt;
}

}  // namespace veltra
