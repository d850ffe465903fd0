/*
 * Recognizes the journal's stream by device and inode, and marks each line of a text with its
 * priority; the two functions share no state.
 */
#include "hosts/stationd/journal_stream.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace veltra {

bool IsJournalStream(int fd) {
  const char* names = std::getenv("JOURNAL_STREAM");
  if (names == nullptr) return false;
  uintmax_t device = 0;
  uintmax_t inode = 0;
  char rest = 0;
  // The last conversion matches only when something follows the inode: "8:12" gives 2 and passes,
  // "8:12x" gives 3 and is refused.
  if (std::sscanf(names, "%" SCNuMAX ":%" SCNuMAX "%c", &device, &inode, &rest) != 2) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  return static_cast<uintmax_t>(info.st_dev) == device && static_cast<uintmax_t>(info.st_ino) == inode;
}

std::string WithPriority(std::string_view text, LinePriority priority) {
  std::string prefix(1, '<');
  prefix += std::to_string(static_cast<int>(priority));
  prefix += '>';
  std::string out;
  size_t at = 0;
  // The <= gives an empty last line its prefix too: "a\n" at priority 6 becomes "<6>a\n<6>".
  while (at <= text.size()) {
    const size_t end = text.find('\n', at);
    const std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    out += prefix;
    out += line;
    if (end == std::string_view::npos) break;
    out += '\n';
    at = end + 1;
  }
  return out;
}

}  // namespace veltra
