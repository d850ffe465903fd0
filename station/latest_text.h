#pragma once
// A text shown on the loop thread that only its latest value matters for,
// such as a progress line: however often it is set before the loop gets to
// it, one show is posted and it shows the latest text. A chunk posting a
// line of its own would queue one per chunk while the loop is busy reading a
// long run of packets, and memory would grow with the file.

#include <string>
#include <string_view>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace veltra {

class LatestText {
 public:
  // Any thread: keeps the text; true when no show is pending, so the caller
  // must post one.
  [[nodiscard]] bool Set(std::string_view text) EXCLUDES(mutex_);
  // The posted show: the latest text; the next Set posts again.
  [[nodiscard]] std::string Take() EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  std::string text_ GUARDED_BY(mutex_);
  bool show_pending_ GUARDED_BY(mutex_) = false;
};

}  // namespace veltra
