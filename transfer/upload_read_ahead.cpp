#include "transfer/upload_read_ahead.h"

namespace veltra {

std::span<const uint8_t> UploadReadAhead::Held(uint64_t offset, size_t length) const {
  if (length == 0 || offset < offset_ || offset - offset_ > bytes_.size() || bytes_.size() - (offset - offset_) < length) {
    return {};
  }
  return std::span<const uint8_t>(bytes_).subspan(static_cast<size_t>(offset - offset_), length);
}

std::optional<size_t> UploadReadAhead::Fill(ReadableFile& file, uint64_t offset, size_t length) {
  // The memory is kept from block to block; only the first block of an
  // upload pays for setting it up.
  bytes_.resize(length);
  offset_ = offset;
  const std::optional<size_t> n = file.ReadAt(static_cast<int64_t>(offset), bytes_);
  bytes_.resize(n ? *n : 0);
  return n;
}

void UploadReadAhead::Drop() {
  bytes_.clear();
  bytes_.shrink_to_fit();
  offset_ = 0;
}

}  // namespace veltra
