#include "tools/master/partial_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace veltra {
namespace {

[[nodiscard]] bool WriteAllAt(int fd, std::span<const uint8_t> bytes, uint32_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(n));
    offset += static_cast<uint32_t>(n);
  }
  return true;
}

}  // namespace

PartialFile& PartialFile::operator=(PartialFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::move(other.fd_);
    gathered_ = std::move(other.gathered_);
    gathered_at_ = other.gathered_at_;
    writeback_from_ = other.writeback_from_;
  }
  return *this;
}

void PartialFile::Open(UniqueFd fd, uint32_t at) {
  Close();
  fd_ = std::move(fd);
  gathered_at_ = at;
  writeback_from_ = at;
}

bool PartialFile::Append(std::span<const uint8_t> bytes) {
  if (gathered_.capacity() < kGatherBytes) gathered_.reserve(kGatherBytes);
  gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
  return gathered_.size() < kGatherBytes || Flush();
}

bool PartialFile::Flush() {
  if (gathered_.empty()) return true;
  const bool written = fd_ && WriteAllAt(fd_.get(), gathered_, gathered_at_);
  if (!fd_) errno = EBADF;
  gathered_at_ += static_cast<uint32_t>(gathered_.size());
  gathered_.clear();
  if (written && gathered_at_ - writeback_from_ >= kWritebackBytes) {
    // A failure only leaves the writing to the final sync.
    static_cast<void>(::sync_file_range(fd_.get(), writeback_from_, gathered_at_ - writeback_from_,
                                        SYNC_FILE_RANGE_WRITE));
    writeback_from_ = gathered_at_;
  }
  return written;
}

void PartialFile::Close() {
  if (!fd_) return;
  const int saved_errno = errno;
  static_cast<void>(Flush());
  fd_.reset();
  errno = saved_errno;
}

}  // namespace veltra
