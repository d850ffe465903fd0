#pragma once
// Standard output and error as the journal's stream: systemd names the
// stream it connected in $JOURNAL_STREAM ("DEVICE:INODE"), and a line that
// begins with "<N>" there is logged at priority N. Lines printed anywhere
// else stay as they are.

#include <string>
#include <string_view>

#include "log/line_priority.h"

namespace veltra {

// Whether fd is the stream $JOURNAL_STREAM names (the same device and inode).
[[nodiscard]] bool IsJournalStream(int fd);

// The text with "<N>" before each of its lines, so that the journal logs
// every one at that priority.
[[nodiscard]] std::string WithPriority(std::string_view text, LinePriority priority);

}  // namespace veltra
