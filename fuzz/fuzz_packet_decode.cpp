// One packet as the receive stream hands it to the codec: the header and the
// bytes behind it, deciphered, checked and unpacked into a buffer of the
// largest payload. Any input must be decoded or dropped; a decoded one must
// not claim more bytes than the buffer holds.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "link/cipher_table.h"
#include "link/packet_codec.h"

namespace {

class NoLink final : public veltra::PacketSink {
 public:
  bool Send(const void* /*data*/, int /*length*/) override { return false; }
  bool IsLinkUp() const override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltra;
  static NoLink sink;
  static fuzz::FixedClock clock;
  static fuzz::NullLogger log;
  static PacketCodec codec(sink, clock, log, DefaultCipherTable());

  // Copies of exactly the input's and the payload's size, so a read or
  // write past either is the sanitizer's to see.
  std::vector<uint8_t> received(data, data + size);
  const auto out = std::make_unique<uint8_t[]>(kMaxPayload);
  if (codec.DecodePacket(received, out.get(), kMaxPayload) == DecodeResult::Decoded) {
    const std::optional<PacketHeader> header = DecodeHeader(received);
    if (!header || header->OrgLen > kMaxPayload) std::abort();
  }
  return 0;
}
