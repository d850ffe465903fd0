#pragma once
// The file a download is written to, with its data chunks gathered in memory
// and written in batches: a write and a stamp per batch instead of a length
// query, a write and a stamp per 4 KB chunk.
//
// What a crash leaves is what the last batch left: the bytes written so far,
// all of them the file's own, stamped with the resume stamp (the listed date)
// once a batch has been written, or still as the begin left it (date + 6)
// before the first. Either stamp resumes the copy from its length, so a copy
// cut at any moment is resumed correctly; the chunks held in memory are
// simply fetched again. Every close writes what is held and stamps it, and
// what is held is written once it is a second old, by the receiver's own
// timer when no chunk follows (WriteIfDue).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"

namespace veltra {

// A batch is written once it holds this many bytes, or once its first byte
// has waited this long, so that a slow line's copy on disk keeps up too.
inline constexpr size_t kReceiveBatchBytes = 256 * 1024;
inline constexpr uint32_t kReceiveBatchMs = 1000;

class BatchedReceiveFile final : public WritableFile {
 public:
  // file: open for appending; resume_stamp: the modification time a copy
  // holding a prefix of the file must have; end: the file's listed length,
  // whose last chunk is written at once, so that its failure is seen at
  // its Append. batch_bytes 0 writes every chunk at once.
  BatchedReceiveFile(std::unique_ptr<WritableFile> file, int64_t resume_stamp, int64_t end, Clock& clock,
                     size_t batch_bytes = kReceiveBatchBytes);
  ~BatchedReceiveFile() override;

  // Holds the bytes; writes the batch when it is due. False when a write
  // failed, or the file on disk is no longer as long as this object wrote
  // it (cut or grown by someone else): what is on disk is then a prefix,
  // stamped, and nothing is held. Sync fails after such a failure, so that
  // a file with a hole is never taken for whole.
  bool Append(std::span<const uint8_t> bytes) override;
  // The file's length with the bytes held; no system call after the first.
  std::optional<int64_t> Length() override;
  bool Truncate(int64_t length) override;
  // Writes what is held first, so no later write moves the time again.
  bool SetTimes(int64_t seconds) override;
  bool Sync() override;
  // Writes what is held and stamps it when anything was written since the
  // last stamp; the file is closed either way.
  bool Close() override;
  bool IsOpen() const override { return file_->IsOpen(); }

  // Bytes held in memory, not yet written.
  size_t held() const { return held_.size(); }
  // Milliseconds until the bytes held are due to be written (0: due now);
  // nothing when none are held.
  [[nodiscard]] std::optional<uint32_t> MillisUntilDue() const;
  // Writes the bytes held once they are due, whether or not more arrive:
  // a pause of the master must not keep them off the disk. False as for
  // Append when the write failed.
  bool WriteIfDue();

 private:
  bool WriteHeld();
  bool StampIfWritten();

  std::unique_ptr<WritableFile> file_;
  const int64_t resume_stamp_;
  const int64_t end_;
  Clock& clock_;
  const size_t batch_bytes_;
  std::vector<uint8_t> held_;
  uint32_t held_since_ = 0;  // tick of the first byte held
  std::optional<int64_t> on_disk_;  // the file's length on disk, once known
  bool unstamped_ = false;  // written or cut since the last stamp
  bool failed_ = false;     // a batch was not written whole
};

}  // namespace veltra
