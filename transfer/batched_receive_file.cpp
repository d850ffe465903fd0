#include "transfer/batched_receive_file.h"

#include <utility>

namespace veltra {

BatchedReceiveFile::BatchedReceiveFile(std::unique_ptr<WritableFile> file, int64_t resume_stamp, int64_t end,
                                       Clock& clock, size_t batch_bytes)
    : WritableFile(file->path()),
      file_(std::move(file)),
      resume_stamp_(resume_stamp),
      end_(end),
      clock_(clock),
      batch_bytes_(batch_bytes) {}

// Destroyed without Close (an owner that only resets it): what is held is
// written and stamped all the same, errors ignored.
BatchedReceiveFile::~BatchedReceiveFile() { static_cast<void>(Close()); }

std::optional<int64_t> BatchedReceiveFile::Length() {
  if (!on_disk_) on_disk_ = file_->Length();
  if (!on_disk_) return std::nullopt;
  return *on_disk_ + static_cast<int64_t>(held_.size());
}

bool BatchedReceiveFile::Append(std::span<const uint8_t> bytes) {
  if (!Length()) return false;  // the length must be known before bytes are held
  if (held_.empty()) held_since_ = clock_.TickCount();
  held_.insert(held_.end(), bytes.begin(), bytes.end());
  const bool due = held_.size() >= batch_bytes_ || *Length() >= end_ ||
                   clock_.TickCount() - held_since_ >= kReceiveBatchMs;
  if (!due) return true;
  const bool written = WriteHeld();
  // Stamped at once, also after a failure: the copy is a prefix of the file.
  // A stamp that fails is tried again at the next batch and at close.
  static_cast<void>(StampIfWritten());
  return written;
}

std::optional<uint32_t> BatchedReceiveFile::MillisUntilDue() const {
  if (held_.empty()) return std::nullopt;
  const uint32_t age = clock_.TickCount() - held_since_;
  return age >= kReceiveBatchMs ? 0 : kReceiveBatchMs - age;
}

bool BatchedReceiveFile::WriteIfDue() {
  const std::optional<uint32_t> due = MillisUntilDue();
  if (!due || *due > 0) return true;
  const bool written = WriteHeld();
  static_cast<void>(StampIfWritten());
  return written;
}

// On failure nothing stays held, and the length on disk is asked for again:
// part of the batch may have been written. The length is looked at before
// each batch (once per batch, not per chunk): appended to a file that someone
// else has cut, the batch would land at the wrong offset.
bool BatchedReceiveFile::WriteHeld() {
  if (held_.empty()) return true;
  const std::optional<int64_t> disk = file_->Length();
  bool written = false;
  if (disk && on_disk_ && *disk == *on_disk_) {
    unstamped_ = true;
    written = file_->Append(held_);
  }
  if (written) {
    // The disk writes the batch while the next ones arrive, instead of the
    // whole file at the final fsync (about half a second for 256 MB).
    file_->StartWriteback(*on_disk_, static_cast<int64_t>(held_.size()));
    *on_disk_ += static_cast<int64_t>(held_.size());
  } else {
    on_disk_.reset();
    failed_ = true;
  }
  held_.clear();
  return written;
}

bool BatchedReceiveFile::StampIfWritten() {
  if (!unstamped_) return true;
  if (!file_->SetTimes(resume_stamp_)) return false;
  unstamped_ = false;
  return true;
}

bool BatchedReceiveFile::Truncate(int64_t length) {
  const std::optional<int64_t> disk = on_disk_ ? on_disk_ : file_->Length();
  if (disk && length >= *disk && length - *disk <= static_cast<int64_t>(held_.size())) {
    held_.resize(static_cast<size_t>(length - *disk));  // only held bytes go
    on_disk_ = disk;
    return true;
  }
  held_.clear();
  on_disk_.reset();
  unstamped_ = true;
  if (!file_->Truncate(length)) return false;
  on_disk_ = length;
  return StampIfWritten();
}

bool BatchedReceiveFile::SetTimes(int64_t seconds) {
  const bool written = WriteHeld();
  if (!file_->SetTimes(seconds)) return false;
  unstamped_ = false;
  return written;
}

bool BatchedReceiveFile::Sync() {
  const bool written = WriteHeld();
  const bool stamped = StampIfWritten();
  return file_->Sync() && written && stamped && !failed_;
}

bool BatchedReceiveFile::Close() {
  if (!file_->IsOpen()) return true;
  const bool written = WriteHeld();
  const bool stamped = StampIfWritten();
  return file_->Close() && written && stamped;
}

}  // namespace veltra
