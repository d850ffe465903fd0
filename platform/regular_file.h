#pragma once
// Opening the files of the station's folders without ever waiting on one. A
// FIFO, a device or a socket planted under a file's name would block an
// ordinary open (a FIFO until some writer comes) while the caller holds its
// locks, or be read and written as if it were the file; a link would lead
// out of the folder. Only a regular file is ever handed back.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace veltra {

enum class Links {
  Follow,     // a link counts as the file it leads to
  DoNotFollow,  // a link at the path is refused, as anything else that is not a file
};

enum class OpenEnd {
  Opened,
  Missing,     // nothing at the path (or its folder is missing)
  NotRegular,  // a folder, FIFO, device, socket, or a link that is not to be followed
  Failed,      // refused by the system (permissions, space, ...); error says why
};

struct OpenedFile {
  UniqueFd fd;  // only when Opened
  OpenEnd end = OpenEnd::Failed;
  int error = 0;  // the system's error number; for NotRegular, the one an open would give
};

// Opens path with flags (O_RDONLY, or O_WRONLY with O_CREAT, O_APPEND, ...):
// never blocking in the open, close-on-exec, and given back only when it is
// a regular file; the descriptor then blocks again as every file does.
// Nothing is opened at all when the path already names something else.
[[nodiscard]] OpenedFile OpenRegularFile(const std::string& path, int flags, Links links, mode_t mode = 0644);

// As OpenRegularFile, the entry name of the folder open as folder_fd.
[[nodiscard]] OpenedFile OpenRegularFileAt(int folder_fd, const std::string& name, int flags, Links links,
                                           mode_t mode = 0644);

// The whole of a small regular file (a configuration, a CA file); nothing
// when it is missing, not a regular file, unreadable or larger than limit.
// end tells which.
[[nodiscard]] std::optional<std::string> ReadRegularFile(const std::string& path, size_t limit, OpenEnd* end = nullptr);

}  // namespace veltra
