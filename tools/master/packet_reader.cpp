#include "tools/master/packet_reader.h"

#include <algorithm>

#include "link/wire_coding.h"

namespace veltra {

// The size of the packet being assembled as far as it is known: the header
// until that is complete, then header and payload.
size_t PacketReader::Wanted() const {
  if (count_ < kHeaderSize) return kHeaderSize;
  return kHeaderSize + DecodeFixed16(&buffer_[2]);
}

PacketReader::Result PacketReader::Take(std::span<const uint8_t>& input) {
  if (too_long_) return Result::TooLong;
  if (complete_) {
    complete_ = false;
    count_ = 0;
  }
  for (;;) {
    const size_t wanted = Wanted();
    if (wanted > static_cast<size_t>(MAX_PACKET)) {
      too_long_ = true;
      return Result::TooLong;
    }
    if (count_ >= kHeaderSize && count_ == wanted) {
      complete_ = true;
      return Result::Packet;
    }
    if (input.empty()) return Result::NeedMore;
    const size_t n = std::min(wanted - count_, input.size());
    std::copy_n(input.begin(), n, buffer_.begin() + static_cast<std::ptrdiff_t>(count_));
    count_ += n;
    input = input.subspan(n);
  }
}

}  // namespace veltra
