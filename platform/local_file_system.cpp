// The FileSystem seam over POSIX calls.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/regular_file.h"
#include "platform/unique_fd.h"
#include "platform/file_system.h"

namespace veltra {
namespace {

FileInfo InfoOf(const struct stat& status) {
  FileInfo info;
  info.mtime = static_cast<int64_t>(status.st_mtim.tv_sec);
  info.size = static_cast<int64_t>(status.st_size);
  info.atime = static_cast<int64_t>(status.st_atim.tv_sec);
  info.is_folder = S_ISDIR(status.st_mode);
  info.is_regular = S_ISREG(status.st_mode);
  info.links = static_cast<uint64_t>(status.st_nlink);
  return info;
}

OpenFailure FailureOf(OpenEnd end) {
  switch (end) {
    case OpenEnd::Opened:
      return OpenFailure::None;
    case OpenEnd::Missing:
      return OpenFailure::NotFound;
    case OpenEnd::NotRegular:
      return OpenFailure::NotRegular;
    case OpenEnd::Failed:
      break;
  }
  return OpenFailure::Other;
}

// The open file, or nothing with errno saying why, as every failed call of
// the seam leaves it.
template <class File>
std::unique_ptr<File> Opened(const std::string& path, OpenedFile file) {
  if (file.end == OpenEnd::Opened) return std::make_unique<File>(path, file.fd.release());
  errno = file.error;
  return nullptr;
}

// A path split into its folder (opened, for the *at calls) and its last
// component, so that an entry is looked up in that folder only.
struct FolderEntry {
  UniqueFd folder;
  std::string name;
};

FolderEntry SplitEntry(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  FolderEntry entry;
  entry.name = slash == std::string::npos ? path : path.substr(slash + 1);
  entry.folder = UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return entry;
}

// Opens a folder entry for writing without following a link at it; a FIFO or
// device there fails rather than blocking or being written, and so does a
// file that another name (a hard link from elsewhere) also reaches. fresh:
// whatever the entry was is removed first and a new file made.
int OpenEntry(const std::string& path, int flags, bool fresh, OpenFailure& failure) {
  const FolderEntry entry = SplitEntry(path);
  if (!entry.folder) {
    failure = (errno == ENOENT || errno == ENOTDIR) ? OpenFailure::NotFound : OpenFailure::Other;
    return -1;
  }
  if (fresh) {
    ::unlinkat(entry.folder.get(), entry.name.c_str(), 0);
    flags |= O_EXCL;
  }
  OpenedFile file = OpenRegularFileAt(entry.folder.get(), entry.name, flags | O_WRONLY | O_CREAT, Links::DoNotFollow);
  struct stat status {};
  if (file.end == OpenEnd::Opened && (::fstat(file.fd.get(), &status) != 0 || status.st_nlink != 1)) {
    file.end = OpenEnd::NotRegular;
  }
  failure = FailureOf(file.end);
  return failure == OpenFailure::None ? file.fd.release() : -1;
}

std::string JoinPath(const std::string& folder, const char* name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names of the folder's entries but "." and ".." that keep accepts, in
// byte order.
template <class Keep>
std::optional<std::vector<std::string>> ListFolder(const std::string& folder, Keep keep) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (keep(*entry)) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

timespec Seconds(int64_t seconds) {
  timespec time{};
  time.tv_sec = static_cast<time_t>(seconds);
  return time;
}

class LocalFile final : public WritableFile {
 public:
  LocalFile(std::string path, int fd) : WritableFile(std::move(path)), fd_(fd) {}
  ~LocalFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Append(std::span<const uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
  }

  std::optional<int64_t> Length() override {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return std::nullopt;
    return static_cast<int64_t>(status.st_size);
  }

  bool Truncate(int64_t length) override { return ::ftruncate(fd_, static_cast<off_t>(length)) == 0; }

  bool SetTimes(int64_t seconds) override {
    const timespec times[2] = {Seconds(seconds), Seconds(seconds)};
    return ::futimens(fd_, times) == 0;
  }

  bool Sync() override { return ::fsync(fd_) == 0; }

  void StartWriteback(int64_t offset, int64_t length) override {
    // A failure only leaves the writing to the final fsync.
    static_cast<void>(::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                                        SYNC_FILE_RANGE_WRITE));
  }

  bool Close() override {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

  bool IsOpen() const override { return fd_ >= 0; }

 private:
  int fd_;
};

class LocalSource final : public ReadableFile {
 public:
  LocalSource(std::string path, int fd) : ReadableFile(std::move(path)), fd_(fd) {}
  ~LocalSource() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::optional<size_t> ReadAt(int64_t offset, std::span<uint8_t> out) override {
    for (;;) {
      const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return std::nullopt;
    }
  }

  std::optional<int64_t> Length() override {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return std::nullopt;
    return static_cast<int64_t>(status.st_size);
  }

  bool Close() override {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
};

class PosixFileSystem final : public FileSystem {
 public:
  std::optional<FileInfo> Stat(const std::string& path) override {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return InfoOf(status);
  }

  bool Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

  bool SetTimes(const std::string& path, int64_t seconds) override {
    const timespec times[2] = {Seconds(seconds), Seconds(seconds)};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
  }

  // A received file is written only as itself: a link planted under its
  // name is not followed out of the folder.
  std::unique_ptr<WritableFile> OpenForAppend(const std::string& path, OpenFailure& failure) override {
    // O_APPEND: every write lands at the current end, also after a truncation.
    OpenedFile file = OpenRegularFile(path, O_WRONLY | O_CREAT | O_APPEND, Links::DoNotFollow);
    failure = FailureOf(file.end);
    return Opened<LocalFile>(path, std::move(file));
  }

  std::unique_ptr<WritableFile> Create(const std::string& path) override {
    return Opened<LocalFile>(path, OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC, Links::DoNotFollow));
  }

  std::unique_ptr<ReadableFile> OpenEntryForRead(const std::string& path) override {
    return Opened<LocalSource>(path, OpenRegularFile(path, O_RDONLY, Links::DoNotFollow));
  }

  // A source may be a link the operator made into the send folder; whatever
  // it leads to must be a file.
  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path) override {
    return Opened<LocalSource>(path, OpenRegularFile(path, O_RDONLY, Links::Follow));
  }

  bool SetFileTimes(const std::string& path, int64_t accessed, int64_t modified) override {
    const timespec times[2] = {Seconds(accessed), Seconds(modified)};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
  }

  std::optional<std::vector<std::string>> ListFiles(const std::string& folder) override {
    return ListFolder(folder, [&folder](const dirent& entry) {
      if (entry.d_type == DT_DIR) return false;
      if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return true;
      // A link counts as what it points to.
      struct stat status {};
      return ::stat(JoinPath(folder, entry.d_name).c_str(), &status) != 0 || !S_ISDIR(status.st_mode);
    });
  }

  std::optional<std::vector<std::string>> ListEntries(const std::string& folder) override {
    return ListFolder(folder, [](const dirent&) { return true; });
  }

  bool MakeFolder(const std::string& path) override { return ::mkdir(path.c_str(), 0755) == 0; }

  bool SyncFolder(const std::string& path) override {
    UniqueFd folder(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder && ::fsync(folder.get()) == 0;
  }

  std::optional<FileInfo> StatEntry(const std::string& path) override {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return InfoOf(status);
  }

  std::unique_ptr<WritableFile> OpenEntryForAppend(const std::string& path, OpenFailure& failure) override {
    const int fd = OpenEntry(path, O_APPEND, false, failure);
    if (fd < 0) return nullptr;
    return std::make_unique<LocalFile>(path, fd);
  }

  std::unique_ptr<WritableFile> CreateEntry(const std::string& path) override {
    OpenFailure failure = OpenFailure::None;
    const int fd = OpenEntry(path, 0, true, failure);
    if (fd < 0) return nullptr;
    return std::make_unique<LocalFile>(path, fd);
  }

  bool SetEntryTimes(const std::string& path, int64_t seconds) override {
    const timespec times[2] = {Seconds(seconds), Seconds(seconds)};
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
  }

  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
};

}  // namespace

FileSystem& LocalFileSystem() {
  static PosixFileSystem local;
  return local;
}

}  // namespace veltra
