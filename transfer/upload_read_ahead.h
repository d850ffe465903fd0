#pragma once
// The bytes of an upload's source read ahead of its chunks: one read of
// several chunks serves the chunks after it, so that a fast upload makes one
// system call (and one check of the file) per block rather than per chunk.
// It holds bytes of one file at one place only; whoever changes the file or
// the place drops it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/file_system.h"

namespace veltra {

// Chunks one block read serves: 16 chunks of 4074 bytes, about 64 KB.
inline constexpr size_t kReadAheadChunks = 16;

class UploadReadAhead {
 public:
  // The length bytes from offset when the block holds all of them; empty
  // otherwise.
  [[nodiscard]] std::span<const uint8_t> Held(uint64_t offset, size_t length) const;
  // Reads up to length bytes of the file from offset in place of the block
  // held: the count read (0 at the end), or nothing on a read error, which
  // leaves the block empty.
  [[nodiscard]] std::optional<size_t> Fill(ReadableFile& file, uint64_t offset, size_t length);
  // Forgets the bytes and lets their memory go.
  void Drop();

 private:
  std::vector<uint8_t> bytes_;
  uint64_t offset_ = 0;  // of bytes_[0] in the file
};

}  // namespace veltra
