#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "link/packet.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace veltra::fuzz {
namespace {

// Open exactly as long as entry_ is set: Close drops the reference, and every later call then
// reports failure instead of touching the bytes.
class MemoryWritableFile final : public WritableFile {
 public:
  MemoryWritableFile(std::string path, std::shared_ptr<MemoryFileSystem::Entry> entry)
      : WritableFile(std::move(path)), entry_(std::move(entry)) {}
  bool Append(std::span<const uint8_t> bytes) override {
    if (!entry_) return false;
    entry_->bytes.insert(entry_->bytes.end(), bytes.begin(), bytes.end());
    return true;
  }
  std::optional<int64_t> Length() override {
    if (!entry_) return std::nullopt;
    return static_cast<int64_t>(entry_->bytes.size());
  }
  // A length beyond the end grows the file with zero bytes, so 3 bytes truncated to 5 gain two
  // zeros.
  bool Truncate(int64_t length) override {
    if (!entry_ || length < 0) return false;
    entry_->bytes.resize(static_cast<size_t>(length));
    return true;
  }
  bool SetTimes(int64_t seconds) override {
    if (!entry_) return false;
    entry_->mtime = entry_->atime = seconds;
    return true;
  }
  bool Sync() override { return entry_ != nullptr; }
  bool Close() override {
    const bool was_open = entry_ != nullptr;
    entry_.reset();
    return was_open;
  }
  bool IsOpen() const override { return entry_ != nullptr; }

 private:
  std::shared_ptr<MemoryFileSystem::Entry> entry_;
};

class MemoryReadableFile final : public ReadableFile {
 public:
  MemoryReadableFile(std::string path, std::shared_ptr<MemoryFileSystem::Entry> entry)
      : ReadableFile(std::move(path)), entry_(std::move(entry)) {}
  // Reading at or past the end is a success of 0 bytes; nullopt is kept for a closed file or a
  // negative offset. The end test must come before the subtraction, which would otherwise wrap.
  // With 10 bytes, offset 8 and room for 4, n is 2.
  std::optional<size_t> ReadAt(int64_t offset, std::span<uint8_t> out) override {
    if (!entry_ || offset < 0) return std::nullopt;
    const std::vector<uint8_t>& bytes = entry_->bytes;
    if (static_cast<uint64_t>(offset) >= bytes.size()) return 0;
    const size_t n = std::min(out.size(), bytes.size() - static_cast<size_t>(offset));
    std::copy_n(bytes.begin() + offset, n, out.begin());
    return n;
  }
  std::optional<int64_t> Length() override {
    if (!entry_) return std::nullopt;
    return static_cast<int64_t>(entry_->bytes.size());
  }
  bool Close() override {
    const bool was_open = entry_ != nullptr;
    entry_.reset();
    return was_open;
  }

 private:
  std::shared_ptr<MemoryFileSystem::Entry> entry_;
};

// Keeps the trailing slash, to match the form in folders_: "send/a.txt" gives "send/", "a.txt"
// gives "", and "send/" gives itself.
std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

bool CountingSender::SendPacket(const void* packet, int length, bool /*no_wait*/) {
  // The codec refuses anything else; the file work must never build it.
  if (length < kHeaderSize || length > MAX_PACKET) std::abort();
  const auto* bytes = static_cast<const uint8_t*>(packet);
  last_.assign(bytes, bytes + length);
  ++sent;
  return true;
}

// Makes a new Entry instead of refilling the old one, so handles already open keep the former
// content. Neither Check nor InFolder is applied: a target may lay any file.
void MemoryFileSystem::Put(const std::string& path, std::span<const uint8_t> bytes, int64_t mtime) {
  auto entry = std::make_shared<Entry>();
  entry->bytes.assign(bytes.begin(), bytes.end());
  entry->mtime = entry->atime = mtime;
  files_[path] = std::move(entry);
}

void MemoryFileSystem::Confine(std::set<std::string> folders, std::set<std::string> files) {
  confined_folders_ = std::move(folders);
  confined_files_ = std::move(files);
}

// Passes everything until Confine is called. A folder itself is accepted with or without its
// slash, and must be tested before the name, since "send/" leaves an empty name. The folder part
// is compared as text: "send/../x" has the folder "send/../", which is not "send/", and aborts.
void MemoryFileSystem::Check(const std::string& path) const {
  if (!confined_folders_ || confined_files_.count(path) != 0) return;
  const std::string folder = ParentOf(path);
  const std::string name = path.substr(folder.size());
  if (confined_folders_->count(path) != 0 || confined_folders_->count(path + '/') != 0) return;
  const bool plain = !name.empty() && name != "." && name != ".." && name.find('\0') == std::string::npos;
  if (confined_folders_->count(folder) == 0 || !plain) std::abort();
}

bool MemoryFileSystem::Remove(const std::string& path) {
  Check(path);
  return files_.erase(path) != 0;
}

bool MemoryFileSystem::SyncFolder(const std::string& path) {
  Check(path);
  return folders_.count(path) != 0;
}

// A folder path is kept with its trailing slash, as the settings hold it.
bool MemoryFileSystem::InFolder(const std::string& path) const { return folders_.count(ParentOf(path)) != 0; }

// Returns 0 or an errno value. An existing target is replaced. The entry is held in a local before
// the erase, so renaming a path to itself keeps the file.
int MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  Check(from);
  Check(to);
  const auto found = files_.find(from);
  if (found == files_.end() || !InFolder(to)) return ENOENT;
  std::shared_ptr<Entry> entry = found->second;
  files_.erase(found);
  files_[to] = std::move(entry);
  return 0;
}

std::optional<FileInfo> MemoryFileSystem::Stat(const std::string& path) {
  Check(path);
  if (const auto found = files_.find(path); found != files_.end()) {
    const Entry& entry = *found->second;
    FileInfo info;
    info.mtime = entry.mtime;
    info.size = static_cast<int64_t>(entry.bytes.size());
    info.atime = entry.atime;
    info.is_regular = true;
    return info;
  }
  if (folders_.count(path) != 0 || folders_.count(path + '/') != 0) {
    FileInfo info;
    info.is_folder = true;
    return info;
  }
  return std::nullopt;
}

std::unique_ptr<WritableFile> MemoryFileSystem::OpenForAppend(const std::string& path, OpenFailure& failure) {
  Check(path);
  failure = OpenFailure::None;
  if (!InFolder(path)) {
    failure = OpenFailure::NotFound;
    return nullptr;
  }
  // A new path gets a null slot here, filled on the next line; Stat dereferences entries without a
  // test, so none may stay null.
  std::shared_ptr<Entry>& entry = files_[path];
  if (!entry) entry = std::make_shared<Entry>();
  return std::make_unique<MemoryWritableFile>(path, entry);
}

std::unique_ptr<WritableFile> MemoryFileSystem::Create(const std::string& path) {
  Check(path);
  if (!InFolder(path)) return nullptr;
  // The new file's times stay 0 until they are set.
  auto entry = std::make_shared<Entry>();
  files_[path] = entry;
  return std::make_unique<MemoryWritableFile>(path, entry);
}

std::unique_ptr<ReadableFile> MemoryFileSystem::OpenForRead(const std::string& path) {
  Check(path);
  const auto found = files_.find(path);
  if (found == files_.end()) return nullptr;
  return std::make_unique<MemoryReadableFile>(path, found->second);
}

bool MemoryFileSystem::SetFileTimes(const std::string& path, int64_t accessed, int64_t modified) {
  Check(path);
  const auto found = files_.find(path);
  if (found == files_.end()) return false;
  found->second->atime = accessed;
  found->second->mtime = modified;
  return true;
}

// Sorted keys put all paths with the prefix side by side, so the walk stops at the first one
// without it. Listing "send/" gives "report.txt" for "send/report.txt" but skips
// "send/gz/data.dbf.gz", whose rest still has a slash. An unknown folder gives nullopt, an empty
// one an empty list.
std::optional<std::vector<std::string>> MemoryFileSystem::ListFiles(const std::string& folder) {
  Check(folder);
  std::string prefix = folder;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  if (folders_.count(prefix) == 0) return std::nullopt;
  std::vector<std::string> names;
  for (auto at = files_.lower_bound(prefix); at != files_.end() && at->first.starts_with(prefix); ++at) {
    const std::string rest = at->first.substr(prefix.size());
    if (rest.find('/') == std::string::npos) names.push_back(rest);
  }
  return names;  // the map keeps them in byte order
}

bool MemoryFileSystem::MakeFolder(const std::string& path) {
  Check(path);
  std::string folder = path;
  if (folder.empty() || folder.back() != '/') folder += '/';
  folders_.insert(folder);
  return true;
}

// Summing reads every byte, so a span reaching outside its buffer is noticed although nothing is
// stored.
bool CountingWritableFile::Append(std::span<const uint8_t> bytes) {
  if (!open_) return false;
  for (const uint8_t byte : bytes) sum_ = sum_ * 31 + byte;
  length_ += static_cast<int64_t>(bytes.size());
  return true;
}

// Can only shrink, unlike the memory file: there are no bytes to extend.
bool CountingWritableFile::Truncate(int64_t length) {
  if (!open_ || length < 0 || length > length_) return false;
  length_ = length;
  return true;
}

bool CountingWritableFile::Close() {
  const bool was_open = open_;
  open_ = false;
  return was_open;
}

const std::string& ScratchFolder::Path() {
  // The name lives in a plain array too: the clean-up at exit may run after
  // the string has gone.
  static char name[4096];
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/veltra-fuzz-XXXXXX";
    // The size test leaves room for the terminating NUL, which the zeroed static array supplies.
    // mkdtemp replaces the X's in place, so the name is copied only afterwards.
    if (folder.size() >= sizeof name || mkdtemp(folder.data()) == nullptr) std::abort();
    folder.copy(name, folder.size());
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(name, ec);
    });
    return folder;
  }();
  return path;
}

// Removing the old file first matters because open applies the mode only to a file it creates, and
// an earlier read-only one could refuse the write.
std::string ScratchFolder::Write(std::string_view name, std::span<const uint8_t> bytes, unsigned mode) {
  const std::string path = Path() + '/' + std::string(name);
  ::unlink(path.c_str());
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd || !WriteAll(fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    std::abort();
  }
  return path;
}

uint8_t InputReader::Byte() {
  const std::span<const uint8_t> one = Take(1);
  return one.empty() ? 0 : one[0];
}

uint16_t InputReader::U16() {
  // Read in its own statement, because the operands of | have no fixed order: 0x34, 0x12 must give
  // 0x1234.
  const uint8_t low = Byte();
  return static_cast<uint16_t>(low | (Byte() << 8));
}

std::span<const uint8_t> InputReader::Run8() { return Take(Byte()); }
std::span<const uint8_t> InputReader::Run16() { return Take(U16()); }
std::span<const uint8_t> InputReader::Rest() { return Take(data_.size() - std::min(at_, data_.size())); }

// Clamps to what is left: at 8 of 10 bytes, a request for 5 gives 2 and moves at_ to 10. The
// result is a view, valid only while the input's buffer lives.
std::span<const uint8_t> InputReader::Take(size_t length) {
  const size_t start = std::min(at_, data_.size());
  const size_t n = std::min(length, data_.size() - start);
  at_ = start + n;
  return data_.subspan(start, n);
}

}  // namespace veltra::fuzz
