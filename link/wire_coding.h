#pragma once
// Little-endian fixed-width numbers on the wire, read and written byte by byte
// so that the code never depends on the host's byte order or on alignment.
// WireWriter and WireReader walk a bounded buffer; once a step would run past
// its end they stop touching memory and report failure from ok().

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace veltra {

inline void EncodeFixed16(uint8_t* dst, uint16_t value) {
  dst[0] = static_cast<uint8_t>(value);
  dst[1] = static_cast<uint8_t>(value >> 8);
}

inline void EncodeFixed32(uint8_t* dst, uint32_t value) {
  dst[0] = static_cast<uint8_t>(value);
  dst[1] = static_cast<uint8_t>(value >> 8);
  dst[2] = static_cast<uint8_t>(value >> 16);
  dst[3] = static_cast<uint8_t>(value >> 24);
}

inline uint16_t DecodeFixed16(const uint8_t* src) {
  return static_cast<uint16_t>(src[0] | (src[1] << 8));
}

inline uint32_t DecodeFixed32(const uint8_t* src) {
  return static_cast<uint32_t>(src[0]) | (static_cast<uint32_t>(src[1]) << 8) |
         (static_cast<uint32_t>(src[2]) << 16) | (static_cast<uint32_t>(src[3]) << 24);
}

// The position in a bounded buffer and whether every step so far fitted.
class WireCursor {
 public:
  size_t position() const { return pos_; }
  bool ok() const { return ok_; }

 protected:
  explicit WireCursor(size_t size) : size_(size) {}
  // True when n more bytes fit; once a step does not, none does again.
  bool Reserve(size_t n) {
    ok_ = ok_ && size_ - pos_ >= n;
    return ok_;
  }

  size_t pos_ = 0;

 private:
  size_t size_;
  bool ok_ = true;
};

class WireWriter : public WireCursor {
 public:
  explicit WireWriter(std::span<uint8_t> buffer) : WireCursor(buffer.size()), buffer_(buffer) {}

  void PutU8(uint8_t value) {
    if (Reserve(1)) buffer_[pos_++] = value;
  }
  void PutU16(uint16_t value) {
    if (!Reserve(2)) return;
    EncodeFixed16(&buffer_[pos_], value);
    pos_ += 2;
  }
  void PutU32(uint32_t value) {
    if (!Reserve(4)) return;
    EncodeFixed32(&buffer_[pos_], value);
    pos_ += 4;
  }

  void PutBytes(std::span<const uint8_t> bytes) {
    if (!Reserve(bytes.size())) return;
    std::copy(bytes.begin(), bytes.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ += bytes.size();
  }
  void PutZeros(size_t count) {
    if (!Reserve(count)) return;
    std::fill_n(buffer_.begin() + static_cast<std::ptrdiff_t>(pos_), count, uint8_t{0});
    pos_ += count;
  }

 private:
  std::span<uint8_t> buffer_;
};

class WireReader : public WireCursor {
 public:
  explicit WireReader(std::span<const uint8_t> buffer) : WireCursor(buffer.size()), buffer_(buffer) {}

  uint8_t GetU8() { return Reserve(1) ? buffer_[pos_++] : 0; }
  uint16_t GetU16() {
    if (!Reserve(2)) return 0;
    const uint16_t value = DecodeFixed16(&buffer_[pos_]);
    pos_ += 2;
    return value;
  }
  uint32_t GetU32() {
    if (!Reserve(4)) return 0;
    const uint32_t value = DecodeFixed32(&buffer_[pos_]);
    pos_ += 4;
    return value;
  }

 private:
  std::span<const uint8_t> buffer_;
};

}  // namespace veltra
