#pragma once
// The partial copy of an upload as the master writes it: consecutive chunks
// gather in memory and reach the file in large writes. A write per 4 KB
// chunk was the master's largest cost in a fast upload (the page cache's
// work per call). Once a copy outgrows one gathering, its writes move to a
// thread of its own (BlockWriter), which also hands them to the disk as they
// go. What is gathered is written before the copy is synced, and when it is
// closed for any reason (a dropped connection included), so that a resume,
// which starts from the file's length, finds every byte taken.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/unique_fd.h"
#include "tools/master/block_writer.h"

namespace veltra {

class PartialFile {
 public:
  // Bytes gathered before they are written.
  static constexpr size_t kGatherBytes = 64 * 1024;

  PartialFile() = default;
  ~PartialFile() { Close(); }
  PartialFile(PartialFile&& other) noexcept = default;
  PartialFile& operator=(PartialFile&& other) noexcept;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Takes the descriptor; the next byte appended goes at offset `at`.
  void Open(UniqueFd fd, uint32_t at);
  bool IsOpen() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }

  // The bytes follow those appended before. False (errno set) once a write
  // has failed; nothing after the failed write reaches the file.
  [[nodiscard]] bool Append(std::span<const uint8_t> bytes);
  // Writes what is gathered and waits for every write. False (errno set)
  // when a write since Open failed.
  [[nodiscard]] bool Flush();
  // Flushes as far as it can and closes; nothing to do when closed.
  void Close();

 private:
  // Hands what is gathered to the writer, starting it for the first block.
  [[nodiscard]] bool SubmitGathered();

  UniqueFd fd_;
  std::vector<uint8_t> gathered_;
  uint32_t gathered_at_ = 0;  // the file offset of gathered_[0]
  int failed_errno_ = 0;  // of a failed write of a small copy: nothing more is written
  // Made for a copy that outgrows one gathering; a small file is written at
  // once by Flush.
  std::unique_ptr<BlockWriter> writer_;
};

}  // namespace veltra
