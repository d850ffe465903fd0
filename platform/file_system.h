#pragma once
// Every file operation of the station, behind one seam so that a test can
// see each file it touches and fail any call (the k-th write, a deletion)
// while keeping the rest real. A call that fails leaves errno as the system
// set it, for the callers that report why.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veltra {

struct FileInfo {
  int64_t mtime = 0;  // seconds since 1970 UTC
  int64_t size = 0;
  int64_t atime = 0;  // seconds since 1970 UTC
  bool is_folder = false;
  bool is_regular = false;  // a plain file (Stat: what a link points to; StatEntry: never a link)
  uint64_t links = 1;       // the names the file has (hard links)
};

// An open output file. Destroying it closes it, ignoring errors; Close
// reports them.
class WritableFile {
 public:
  explicit WritableFile(std::string path) : path_(std::move(path)) {}
  virtual ~WritableFile() = default;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;

  // Writes all the bytes at the end of the file; false when any could not be
  // written (some may have been).
  virtual bool Append(std::span<const uint8_t> bytes) = 0;
  virtual std::optional<int64_t> Length() = 0;
  virtual bool Truncate(int64_t length) = 0;
  // Access and modification time.
  virtual bool SetTimes(int64_t seconds) = 0;
  // Puts the file's bytes and its times on the disk (fsync): a file the
  // master is told has arrived must survive a power cut.
  virtual bool Sync() = 0;
  // Starts writing length bytes from offset to the disk without waiting,
  // so that a later Sync has less left to wait for. Only a hint: nothing
  // fails, and a file layer without it does nothing.
  virtual void StartWriteback(int64_t offset, int64_t length) {
    (void)offset;
    (void)length;
  }
  // False when the file layer reports an error; the file is closed either way.
  virtual bool Close() = 0;
  virtual bool IsOpen() const = 0;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// An open source file (of an upload). Destroying it closes it.
class ReadableFile {
 public:
  explicit ReadableFile(std::string path) : path_(std::move(path)) {}
  virtual ~ReadableFile() = default;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;

  // Reads up to out.size() bytes from offset; the count read (0 at the end),
  // or nothing when the file layer reports an error.
  virtual std::optional<size_t> ReadAt(int64_t offset, std::span<uint8_t> out) = 0;
  virtual std::optional<int64_t> Length() = 0;
  virtual bool Close() = 0;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Why an open failed.
enum class OpenFailure {
  None,
  NotFound,  // the folder does not exist: the settings are likely wrong
  NotRegular,  // something else is at the path: a link, a FIFO, a device, a folder
  Other,     // the file layer refused it (permissions, space, ...)
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Nothing when there is no file at the path.
  virtual std::optional<FileInfo> Stat(const std::string& path) = 0;
  virtual bool Remove(const std::string& path) = 0;
  virtual bool SetTimes(const std::string& path, int64_t seconds) = 0;
  // For writing at the end, created when missing, its content kept; never
  // through a link, and only a plain file.
  virtual std::unique_ptr<WritableFile> OpenForAppend(const std::string& path, OpenFailure& failure) = 0;
  // For writing from the start: created, or emptied when it exists.
  virtual std::unique_ptr<WritableFile> Create(const std::string& path) = 0;
  // Only a plain file (what a link leads to), opened without ever waiting
  // on it: a FIFO or a device is not opened at all.
  virtual std::unique_ptr<ReadableFile> OpenForRead(const std::string& path) = 0;
  // Access and modification time, each its own.
  virtual bool SetFileTimes(const std::string& path, int64_t accessed, int64_t modified) = 0;
  // The names of the entries of a folder that are not folders (nor links to
  // folders), in byte order; nothing when the folder cannot be read.
  virtual std::optional<std::vector<std::string>> ListFiles(const std::string& folder) = 0;
  // The names of all its entries but "." and "..", in byte order.
  virtual std::optional<std::vector<std::string>> ListEntries(const std::string& folder) = 0;
  // Creates the folder (its last level only).
  virtual bool MakeFolder(const std::string& path) = 0;
  // Puts the folder's entries on the disk (fsync of the folder), so that a
  // synced file is also found under its name after a power cut.
  virtual bool SyncFolder(const std::string& path) = 0;

  // The station's own temporary copies are reached only as entries of their
  // folder: a link planted under such a name is seen as a link and never
  // followed, so nothing outside the folder is read, written or stamped.
  // The entry itself (lstat); nothing when there is none.
  virtual std::optional<FileInfo> StatEntry(const std::string& path) = 0;
  // As OpenForAppend, failing on anything but a plain file with no other
  // name; CreateEntry always makes a new file, replacing whatever was there.
  virtual std::unique_ptr<WritableFile> OpenEntryForAppend(const std::string& path, OpenFailure& failure) = 0;
  virtual std::unique_ptr<WritableFile> CreateEntry(const std::string& path) = 0;
  // As OpenForRead, failing on a link or anything but a plain file.
  virtual std::unique_ptr<ReadableFile> OpenEntryForRead(const std::string& path) = 0;
  // As SetTimes, on the entry itself.
  virtual bool SetEntryTimes(const std::string& path, int64_t seconds) = 0;
  // Gives the entry from its new name in one step, replacing an entry there
  // (a link is replaced, not followed); 0, or the system's error number.
  [[nodiscard]] virtual int Rename(const std::string& from, const std::string& to) = 0;
};

// The machine's own file system.
FileSystem& LocalFileSystem();

// A file system that hands every call to another; a test overrides the calls
// it wants to fail.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& target) : target_(target) {}
  std::optional<FileInfo> Stat(const std::string& path) override { return target_.Stat(path); }
  bool Remove(const std::string& path) override { return target_.Remove(path); }
  bool SetTimes(const std::string& path, int64_t seconds) override { return target_.SetTimes(path, seconds); }
  std::unique_ptr<WritableFile> OpenForAppend(const std::string& path, OpenFailure& failure) override {
    return target_.OpenForAppend(path, failure);
  }
  std::unique_ptr<WritableFile> Create(const std::string& path) override { return target_.Create(path); }
  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path) override { return target_.OpenForRead(path); }
  bool SetFileTimes(const std::string& path, int64_t accessed, int64_t modified) override {
    return target_.SetFileTimes(path, accessed, modified);
  }
  std::optional<std::vector<std::string>> ListFiles(const std::string& folder) override {
    return target_.ListFiles(folder);
  }
  std::optional<std::vector<std::string>> ListEntries(const std::string& folder) override {
    return target_.ListEntries(folder);
  }
  bool MakeFolder(const std::string& path) override { return target_.MakeFolder(path); }
  bool SyncFolder(const std::string& path) override { return target_.SyncFolder(path); }
  std::optional<FileInfo> StatEntry(const std::string& path) override { return target_.StatEntry(path); }
  std::unique_ptr<WritableFile> OpenEntryForAppend(const std::string& path, OpenFailure& failure) override {
    return target_.OpenEntryForAppend(path, failure);
  }
  std::unique_ptr<WritableFile> CreateEntry(const std::string& path) override { return target_.CreateEntry(path); }
  std::unique_ptr<ReadableFile> OpenEntryForRead(const std::string& path) override {
    return target_.OpenEntryForRead(path);
  }
  bool SetEntryTimes(const std::string& path, int64_t seconds) override { return target_.SetEntryTimes(path, seconds); }
  int Rename(const std::string& from, const std::string& to) override { return target_.Rename(from, to); }

 private:
  FileSystem& target_;
};

}  // namespace veltra
