/*
 * Gathers an upload's chunks and writes them at consecutive offsets. Append fills the buffer and
 * passes it on through SubmitGathered once it holds kGatherBytes; the first such block starts the
 * BlockWriter, and a copy that stays smaller is written directly by Flush. Close flushes whatever
 * is left and ends the writer before the descriptor goes.
 */
#include "tools/master/partial_file.h"

#include <cerrno>
#include <utility>

namespace veltra {

PartialFile& PartialFile::operator=(PartialFile&& other) noexcept {
  if (this != &other) {
    // The old file gets its gathered bytes and its writer ends before fd_ is replaced; a plain
    // member by member move would close the descriptor under the writer.
    Close();
    fd_ = std::move(other.fd_);
    gathered_ = std::move(other.gathered_);
    gathered_at_ = other.gathered_at_;
    failed_errno_ = other.failed_errno_;
    writer_ = std::move(other.writer_);
  }
  return *this;
}

void PartialFile::Open(UniqueFd fd, uint32_t at) {
  Close();
  fd_ = std::move(fd);
  gathered_.clear();
  gathered_at_ = at;
  failed_errno_ = 0;
}

bool PartialFile::Append(std::span<const uint8_t> bytes) {
  if (gathered_.capacity() < kGatherBytes) gathered_.reserve(kGatherBytes);
  gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
  // A block is not cut at the limit: 16 chunks of 4074 bytes make 65184, still below 65536, and
  // the 17th sends all 69258 together.
  return gathered_.size() < kGatherBytes || SubmitGathered();
}

bool PartialFile::SubmitGathered() {
  if (!fd_) failed_errno_ = EBADF;
  if (failed_errno_ != 0) {
    errno = failed_errno_;
    gathered_.clear();
    return false;
  }
  if (!writer_) writer_ = std::make_unique<BlockWriter>(fd_.get(), gathered_at_);
  const uint32_t at = gathered_at_;
  gathered_at_ += static_cast<uint32_t>(gathered_.size());
  std::vector<uint8_t> block = std::exchange(gathered_, writer_->TakeSpare());
  return writer_->Submit(std::move(block), at);
}

bool PartialFile::Flush() {
  if (!fd_ && gathered_.empty()) return true;
  if (!fd_) failed_errno_ = EBADF;
  if (failed_errno_ != 0) {
    errno = failed_errno_;
    gathered_.clear();
    return false;
  }
  if (writer_) {
    // Every submit and the drain are tried: the drain's answer covers them.
    if (!gathered_.empty()) static_cast<void>(SubmitGathered());
    return writer_->Drain();
  }
  if (gathered_.empty()) return true;
  const bool written = WriteAllAt(fd_.get(), gathered_, gathered_at_);
  // Kept so that later flushes and submits fail with the same errno instead of writing past a gap.
  if (!written) failed_errno_ = errno != 0 ? errno : EIO;
  gathered_at_ += static_cast<uint32_t>(gathered_.size());
  gathered_.clear();
  return written;
}

void PartialFile::Close() {
  // Flushing and closing may change errno; a caller closing after an error still finds its own
  // value.
  const int saved_errno = errno;
  if (fd_) static_cast<void>(Flush());
  writer_.reset();  // before the descriptor it writes to
  fd_.reset();
  gathered_.clear();
  errno = saved_errno;
}

}  // namespace veltra
