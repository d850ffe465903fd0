#include "tools/master/block_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <utility>

namespace veltra {
namespace {

// Written buffers kept for the session's next gatherings, so that a long
// upload allocates none after its first blocks.
constexpr size_t kSparesKept = 4;

}  // namespace

bool WriteAllAt(int fd, std::span<const uint8_t> bytes, uint32_t offset) {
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

BlockWriter::BlockWriter(int fd, uint32_t first_offset)
    : fd_(fd),
      writeback_from_(first_offset),
      writes_([this] { RunWrites(); }),
      syncs_([this] { RunSyncs(); }) {}

BlockWriter::~BlockWriter() {
  {
    MutexLock hold(mutex_);
    stopping_ = true;
  }
  changed_.NotifyAll();
  writes_.join();
  syncs_.join();
}

void BlockWriter::NoteFailureLocked(int error) {
  if (failed_errno_ == 0) failed_errno_ = error != 0 ? error : EIO;
}

bool BlockWriter::SucceededLocked() const {
  if (failed_errno_ == 0) return true;
  errno = failed_errno_;
  return false;
}

bool BlockWriter::Submit(std::vector<uint8_t> block, uint32_t at) {
  MutexLock hold(mutex_);
  changed_.Wait(mutex_, [this]() REQUIRES(mutex_) {
    return failed_errno_ != 0 || queued_bytes_ < kQueuedBytesLimit;
  });
  if (!SucceededLocked()) return false;
  queued_bytes_ += block.size();
  queue_.push_back({std::move(block), at});
  changed_.NotifyAll();
  return true;
}

bool BlockWriter::Drain() {
  MutexLock hold(mutex_);
  // A sync due is waited for too: begun after this returns, it could take
  // the report of a failed writeback from the caller's own sync.
  changed_.Wait(mutex_, [this]() REQUIRES(mutex_) {
    return queued_bytes_ == 0 && !syncing_ && written_bytes_ - synced_bytes_ < kSyncBytes;
  });
  return SucceededLocked();
}

std::vector<uint8_t> BlockWriter::TakeSpare() {
  MutexLock hold(mutex_);
  if (spares_.empty()) return {};
  std::vector<uint8_t> spare = std::move(spares_.back());
  spares_.pop_back();
  return spare;
}

void BlockWriter::RunWrites() {
  for (;;) {
    Block block;
    bool failed = false;
    {
      MutexLock hold(mutex_);
      changed_.Wait(mutex_, [this]() REQUIRES(mutex_) { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      block = std::move(queue_.front());
      queue_.pop_front();
      failed = failed_errno_ != 0;
    }
    // After a failure the rest is dropped unwritten: a later block would
    // leave a hole of zeros before it.
    const bool written = !failed && Write(block);
    const int write_errno = errno;
    {
      MutexLock hold(mutex_);
      if (!failed && !written) NoteFailureLocked(write_errno);
      if (written) written_bytes_ += block.bytes.size();
      queued_bytes_ -= block.bytes.size();
      block.bytes.clear();
      if (spares_.size() < kSparesKept) spares_.push_back(std::move(block.bytes));
    }
    changed_.NotifyAll();
  }
}

// The syncs run beside the writes. A failure is kept for Drain: the kernel
// reports a failed writeback to one sync only, so the final one could miss it.
void BlockWriter::RunSyncs() {
  for (;;) {
    {
      MutexLock hold(mutex_);
      changed_.Wait(mutex_, [this]() REQUIRES(mutex_) {
        return stopping_ || written_bytes_ - synced_bytes_ >= kSyncBytes;
      });
      if (stopping_) return;
      synced_bytes_ = written_bytes_;
      syncing_ = true;
    }
    const bool synced = ::fdatasync(fd_) == 0;
    const int sync_errno = errno;
    {
      MutexLock hold(mutex_);
      syncing_ = false;
      if (!synced) NoteFailureLocked(sync_errno);
    }
    changed_.NotifyAll();
  }
}

bool BlockWriter::Write(const Block& block) {
  if (!WriteAllAt(fd_, block.bytes, block.at)) return false;
  HandToDisk(block.at + static_cast<uint32_t>(block.bytes.size()));
  return true;
}

void BlockWriter::HandToDisk(uint32_t written_to) {
  if (written_to - writeback_from_ < kWritebackBytes) return;
  // A failure only leaves the writing to the final sync.
  static_cast<void>(::sync_file_range(fd_, writeback_from_, written_to - writeback_from_,
                                      SYNC_FILE_RANGE_WRITE));
  writeback_from_ = written_to;
}

}  // namespace veltra
