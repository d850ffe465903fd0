// DecodePacket over random, truncated and damaged packets: every input must
// end in 0 or -1 without touching memory outside the buffers (the sanitizer
// build catches any stray access; the buffers here are exactly sized).

#include <gtest/gtest.h>

#include <random>

#include "link/codec_test_fixture.h"

namespace veltra::test {
namespace {

class PacketDecodeFuzzTest : public CodecTest {
 protected:
  // A packet the sender made, of a random size, flags and kind of payload.
  Bytes RealPacket() {
    const size_t size = Next() % (kMaxPayload + 1);
    const PacketFlags flags = PacketFlags(static_cast<uint8_t>(Next() % 8)) | PF_LAST;
    const Bytes payload =
        Next() % 2 == 0 ? TextPayload(size, Next()) : RandomPayload(size, Next());
    const PacketType type = Next() % 4 == 0 ? kNeverDecipheredType : PKT_FILE_DATA;
    return SendThrough(type, flags, payload);
  }

  // Random bytes behind a header whose fields are random but often plausible.
  Bytes NoisePacket() {
    Bytes wire = RandomPayload(Next() % (MAX_PACKET + 64), Next());
    if (wire.size() >= static_cast<size_t>(kHeaderSize) && Next() % 2 == 0) {
      PacketHeader header = HeaderOf(wire);
      header.Flags = header.Flags & (PF_COMPRESS | PF_ENCRYPT | PF_CHECKSUM);
      header.DataLen = static_cast<uint16_t>(wire.size() - kHeaderSize);
      header.ZipLen = static_cast<uint16_t>(Next() % (header.DataLen + 2u));
      header.OrgLen = static_cast<uint16_t>(Next() % (kMaxPayload + 2u));
      EncodeHeader(header, wire);
      Reseal(wire);
    }
    return wire;
  }

  void Damage(Bytes& wire) {
    switch (Next() % 5) {
      case 0:  // truncated anywhere, the header included
        wire.resize(Next() % (wire.size() + 1));
        break;
      case 1:  // a few bytes flipped, then the checksum resealed
        for (int i = 0; i < 3 && !wire.empty(); ++i) {
          wire[Next() % wire.size()] ^= static_cast<uint8_t>(Next());
        }
        if (wire.size() >= static_cast<size_t>(kHeaderSize) &&
            HeaderOf(wire).DataLen <= wire.size() - kHeaderSize) {
          Reseal(wire);
        }
        break;
      case 2:  // one header length replaced by any value
        if (wire.size() >= static_cast<size_t>(kHeaderSize)) {
          const size_t offset = 2 + 2 * (Next() % 3);
          EncodeFixed16(&wire[offset], static_cast<uint16_t>(Next()));
        }
        break;
      case 3:  // one byte flipped, the checksum left as it was
        if (!wire.empty()) wire[Next() % wire.size()] ^= 0x10;
        break;
      default:  // left intact
        break;
    }
  }

  uint32_t Next() { return static_cast<uint32_t>(random_()); }

  std::mt19937 random_{20070816};
};

TEST_F(PacketDecodeFuzzTest, AnyInputIsDecodedOrDroppedSafely) {
  int decoded = 0;
  for (int i = 0; i < 4000; ++i) {
    Bytes wire = i % 3 == 0 ? NoisePacket() : RealPacket();
    Damage(wire);
    const int capacity =
        Next() % 8 == 0 ? static_cast<int>(Next() % kMaxPayload) : kMaxPayload;
    Bytes out(static_cast<size_t>(capacity));
    const DecodeResult result = codec_.DecodePacket(wire, out.data(), capacity);
    ASSERT_TRUE(result == DecodeResult::Decoded || result == DecodeResult::Dropped) << "iteration " << i;
    if (result == DecodeResult::Decoded) {
      ++decoded;
      EXPECT_LE(HeaderOf(wire).OrgLen, capacity);
    }
    if (i % 256 == 0) TakeLogLines();
  }
  // The mix must exercise the success path as well as the drops.
  EXPECT_GT(decoded, 100);
  EXPECT_LT(decoded, 3900);
}

}  // namespace
}  // namespace veltra::test
