#include "metrics/metrics_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace veltra {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Failed(std::string& error, const std::string& step, int code) {
  error = step + ": " + std::strerror(code);
  return false;
}

}  // namespace

bool WriteMetricsFile(const std::string& path, std::string_view text, std::string& error) {
  const std::string folder = FolderOf(path);
  std::string temp = folder + "/." + NameOf(path) + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return Failed(error, "cannot create " + temp, errno);
  // Metrics are no secret: the collector, another user, must read them.
  const bool written = ::fchmod(fd.get(), 0644) == 0 && WriteAll(fd.get(), text) && ::fsync(fd.get()) == 0;
  const int write_error = errno;
  if (!written || ::close(fd.release()) != 0) {
    ::unlink(temp.c_str());
    return Failed(error, "cannot write " + temp, written ? errno : write_error);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int rename_error = errno;
    ::unlink(temp.c_str());
    return Failed(error, "cannot rename " + temp + " to " + path, rename_error);
  }
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || ::fsync(dir.get()) != 0) return Failed(error, "cannot sync " + folder, errno);
  return true;
}

}  // namespace veltra
