#pragma once
// Writes blocks of one open file at their offsets on a thread of its own, so
// that the session thread goes on reading the network while the page cache
// takes the bytes: in a fast upload the writes were a third of the session
// thread's time, and that thread was the slowest of the whole path.
//
// Written bytes are handed to the disk every megabyte, and a second thread
// syncs the file every 16 MB while the writes go on. The sync at the end of
// an upload then waits for the last few megabytes only: on a virtual disk a
// sync costs about as long as writing everything since the last one took
// (a quarter of a second for 256 MB here), however much of it the kernel had
// already written back.
//
// Once a write or a sync has failed nothing more is written, so that the
// file never holds a hole (its length is where a resume starts), and Drain
// reports the failure.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace veltra {

// pwrite until every byte is written. False (errno set) when a write fails;
// what was written before stays.
[[nodiscard]] bool WriteAllAt(int fd, std::span<const uint8_t> bytes, uint32_t offset);

class BlockWriter {
 public:
  // Queued bytes beyond which Submit waits for the writer.
  static constexpr size_t kQueuedBytesLimit = 4 * 1024 * 1024;
  static constexpr uint32_t kWritebackBytes = 1024 * 1024;
  static constexpr uint64_t kSyncBytes = 16 * 1024 * 1024;

  // `fd` stays owned by the caller, open until this writer is destroyed;
  // `first_offset` is where the first block goes.
  BlockWriter(int fd, uint32_t first_offset);
  // Writes what is queued, then ends the thread.
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Queues `block` for offset `at`, after waiting while the queue is full.
  // False (errno set) once a write has failed.
  [[nodiscard]] bool Submit(std::vector<uint8_t> block, uint32_t at) EXCLUDES(mutex_);
  // Waits until every queued block is written and no sync is under way or
  // due. False (errno set) when a write or a sync has failed.
  [[nodiscard]] bool Drain() EXCLUDES(mutex_);
  // An empty buffer that held a written block (its capacity kept), or a new
  // empty one.
  [[nodiscard]] std::vector<uint8_t> TakeSpare() EXCLUDES(mutex_);

 private:
  struct Block {
    std::vector<uint8_t> bytes;
    uint32_t at = 0;
  };

  void RunWrites() EXCLUDES(mutex_);
  void RunSyncs() EXCLUDES(mutex_);
  [[nodiscard]] bool Write(const Block& block);
  void HandToDisk(uint32_t written_to);
  void NoteFailureLocked(int error) REQUIRES(mutex_);
  [[nodiscard]] bool SucceededLocked() const REQUIRES(mutex_);

  const int fd_;
  uint32_t writeback_from_;  // the writer thread's: written bytes from here are not handed to the disk yet

  Mutex mutex_;
  ConditionVariable changed_;
  std::deque<Block> queue_ GUARDED_BY(mutex_);
  size_t queued_bytes_ GUARDED_BY(mutex_) = 0;  // the queue's and the block being written
  int failed_errno_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::vector<uint8_t>> spares_ GUARDED_BY(mutex_);
  uint64_t written_bytes_ GUARDED_BY(mutex_) = 0;
  uint64_t synced_bytes_ GUARDED_BY(mutex_) = 0;  // of written_bytes_, by the last sync begun
  bool syncing_ GUARDED_BY(mutex_) = false;

  // Last: they start once everything above is made.
  std::thread writes_;
  std::thread syncs_;
};

}  // namespace veltra
