#pragma once
// A text shown on the loop thread that only its latest value matters for,
// such as a progress line: however often it is set before the loop gets to
// it, one show is posted and it shows the latest text. A chunk posting a
// line of its own would queue one per chunk while the loop is busy reading a
// long run of packets, and memory would grow with the file.
//
// A paced text is also shown at most once per tick of the loop's regular
// timer: a fast upload sets its line for every chunk, and a post per chunk
// (a wake of the loop thread each) would cost the sender more than the chunk.
// A text set too soon after a show is shown by the next tick.

#include <optional>
#include <string>
#include <string_view>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace veltra {

class LatestText {
 public:
  enum class Pace { kEverySet, kOncePerTick };
  explicit LatestText(Pace pace = Pace::kEverySet) : paced_(pace == Pace::kOncePerTick) {}

  // Any thread: keeps the text; true when the caller must post a show (none
  // is pending, and a paced text has seen a tick since its last show).
  [[nodiscard]] bool Set(std::string_view text) EXCLUDES(mutex_);
  // The posted show: the latest text; the next Set posts again.
  [[nodiscard]] std::string Take() EXCLUDES(mutex_);
  // Loop thread, at each tick: a text set since the last show and not
  // posted, to be shown now. Of use for paced texts only.
  [[nodiscard]] std::optional<std::string> TakeOnTick() EXCLUDES(mutex_);

 private:
  const bool paced_;
  Mutex mutex_;
  std::string text_ GUARDED_BY(mutex_);
  bool show_pending_ GUARDED_BY(mutex_) = false;
  bool unshown_ GUARDED_BY(mutex_) = false;     // set, but too soon to post
  bool may_post_ GUARDED_BY(mutex_) = true;     // a tick has passed since the last show
};

}  // namespace veltra
