#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace veltra {
namespace {

OpenedFile Ended(OpenEnd end, int error = 0) {
  OpenedFile opened;
  opened.end = end;
  opened.error = error;
  return opened;
}

// What an open that failed says about the path: a link refused by O_NOFOLLOW
// fails with ELOOP, a FIFO without a reader opened for writing with ENXIO.
OpenedFile FailedOpen(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return Ended(OpenEnd::Missing, error);
    case ELOOP:
    case ENXIO:
    case EISDIR:
    case ENODEV:
    case EOPNOTSUPP:
      return Ended(OpenEnd::NotRegular, error);
    default:
      return Ended(OpenEnd::Failed, error);
  }
}

// What is at a path that is not a regular file, as the system's error for
// an open that meets it would say: a folder, a link not to be followed,
// anything else (a FIFO, a device, a socket).
int NotRegularError(mode_t mode) {
  if (S_ISDIR(mode)) return EISDIR;
  if (S_ISLNK(mode)) return ELOOP;
  return ENXIO;
}

}  // namespace

OpenedFile OpenRegularFileAt(int folder_fd, const std::string& name, int flags, Links links, mode_t mode) {
  const bool follow = links == Links::Follow;
  // Looked at first, so that nothing but a file is ever opened (opening a
  // device may itself do something); the open's own check below closes the
  // gap to a file swapped in meanwhile.
  struct stat before {};
  if (::fstatat(folder_fd, name.c_str(), &before, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(before.st_mode)) return Ended(OpenEnd::NotRegular, NotRegularError(before.st_mode));
  } else if ((flags & O_CREAT) == 0 || errno != ENOENT) {
    return FailedOpen(errno);
  }
  flags |= O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (!follow) flags |= O_NOFOLLOW;
  UniqueFd fd(::openat(folder_fd, name.c_str(), flags, mode));
  if (!fd) return FailedOpen(errno);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return Ended(OpenEnd::Failed, errno);
  if (!S_ISREG(opened.st_mode)) return Ended(OpenEnd::NotRegular, NotRegularError(opened.st_mode));
  // Blocking again, as every other file: O_NONBLOCK was for the open only.
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status >= 0) static_cast<void>(::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK));
  OpenedFile file = Ended(OpenEnd::Opened);
  file.fd = std::move(fd);
  return file;
}

OpenedFile OpenRegularFile(const std::string& path, int flags, Links links, mode_t mode) {
  return OpenRegularFileAt(AT_FDCWD, path, flags, links, mode);
}

std::optional<std::string> ReadRegularFile(const std::string& path, size_t limit, OpenEnd* end) {
  OpenedFile file = OpenRegularFile(path, O_RDONLY, Links::Follow);
  if (end != nullptr) *end = file.end;
  if (file.end != OpenEnd::Opened) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(file.fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<size_t>(n) > limit) {
      if (end != nullptr) *end = OpenEnd::Failed;
      return std::nullopt;
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace veltra
