#pragma once
// For tools and benchmarks that look at what the codec wrote: a link that
// takes every packet and keeps the bytes of the last one.

#include <cstdint>
#include <vector>

#include "link/packet_codec.h"

namespace veltra {

class LastPacketSink final : public PacketSink {
 public:
  bool Send(const void* data, int length) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    last.assign(bytes, bytes + length);
    return true;
  }
  bool IsLinkUp() const override { return true; }

  std::vector<uint8_t> last;
};

}  // namespace veltra
