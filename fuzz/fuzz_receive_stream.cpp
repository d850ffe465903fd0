// The master's byte stream as the link hands it over: the first two input
// bytes choose how the rest is cut into the reads of successive receive
// events, so headers and payloads arrive split at every possible point.
// A dropped connection is followed by a new one, as in the station. Every
// packet that reaches a handler must carry exactly its OrgLen plain bytes;
// each handler copies them all, so an overrun is the sanitizer's to see.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz/fuzz_support.h"
#include "link/cipher_table.h"
#include "link/packet_codec.h"
#include "link/packet_dispatch.h"
#include "link/packet_receiver.h"
#include "link/recording_handlers.h"

namespace {

using namespace veltra;

class NoLink final : public PacketSink {
 public:
  bool Send(const void* /*data*/, int /*length*/) override { return false; }
  bool IsLinkUp() const override { return false; }
};

// The bytes one receive event finds buffered, given out in reads of at most
// read_size bytes.
class EventBytes final : public ByteSource {
 public:
  EventBytes(std::span<const uint8_t> bytes, unsigned read_size) : bytes_(bytes), read_size_(read_size) {}
  unsigned Read(void* buffer, unsigned length) override {
    const size_t n = std::min<size_t>({length, read_size_, bytes_.size()});
    std::copy_n(bytes_.begin(), n, static_cast<uint8_t*>(buffer));
    bytes_ = bytes_.subspan(n);
    return static_cast<unsigned>(n);
  }
  bool empty() const { return bytes_.empty(); }

 private:
  std::span<const uint8_t> bytes_;
  unsigned read_size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NoLink sink;
  static fuzz::FixedClock clock;
  static fuzz::NullLogger log;
  static PacketCodec codec(sink, clock, log, DefaultCipherTable());
  // One receiver for the whole run, as the station has one for its life;
  // each input starts it on a new connection, so no input sees another's bytes.
  static PacketReceiver receiver(codec, log);
  receiver.Reset();

  fuzz::InputReader input({data, size});
  // Bytes per receive event and per read within it: 1 to 256 each.
  const unsigned event_size = input.Byte() + 1u;
  const unsigned read_size = input.Byte() + 1u;
  std::span<const uint8_t> stream = input.Rest();
  // Each handler copies its whole payload.
  test::RecordingHandlers handlers;
  const PacketRoute route{{&handlers}, {}};
  while (!stream.empty()) {
    const size_t n = std::min<size_t>(event_size, stream.size());
    EventBytes event(stream.first(n), read_size);
    stream = stream.subspan(n);
    if (receiver.DealReceive(SocketError::None, event, route) == ReceiveResult::DropConnection) {
      receiver.Reset();  // the link reconnects; the rest is a new connection's
    } else if (!event.empty()) {
      std::abort();  // AllTaken must mean every buffered byte was taken
    }
  }
  for (const test::RecordingHandlers::Call& call : handlers.calls) {
    if (call.payload.size() != call.header.OrgLen || call.payload.size() > kMaxPayload) std::abort();
  }
  return 0;
}
