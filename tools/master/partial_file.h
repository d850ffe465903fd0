#pragma once
// The partial copy of an upload as the master writes it: consecutive chunks
// gather in memory and reach the file in large writes. A write per 4 KB
// chunk was the master's largest cost in a fast upload (the page cache's
// work per call). What is gathered is written before the copy is synced,
// and when it is closed for any reason (a dropped connection included), so
// that a resume, which starts from the file's length, finds every byte taken.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/unique_fd.h"

namespace veltra {

class PartialFile {
 public:
  // Bytes gathered before they are written.
  static constexpr size_t kGatherBytes = 64 * 1024;
  // Written bytes handed to the disk at once, so that the sync at the end of
  // an upload waits for the last of them rather than for the whole file.
  static constexpr uint32_t kWritebackBytes = 1024 * 1024;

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

  // The bytes follow those appended before. False (errno set) when a write
  // of what was gathered failed; what failed to be written is dropped.
  [[nodiscard]] bool Append(std::span<const uint8_t> bytes);
  // Writes what is gathered. False (errno set) when that failed.
  [[nodiscard]] bool Flush();
  // Flushes as far as it can and closes; nothing to do when closed.
  void Close();

 private:
  UniqueFd fd_;
  std::vector<uint8_t> gathered_;
  uint32_t gathered_at_ = 0;  // the file offset of gathered_[0]
  uint32_t writeback_from_ = 0;  // written bytes from here on are not handed to the disk yet
};

}  // namespace veltra
