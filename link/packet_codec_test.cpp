/*
 * Drives the packet codec from both ends: a plain packet is sent through codec_ into sink_, which
 * keeps the wire bytes, and those bytes are checked and decoded back. The tests of a full queue
 * script sink_ with counters of refusals and read clock_ to tell whether the sender waited. The
 * tests of damaged packets rewrite header fields and reseal the checksum, so that a chosen check
 * is the one that fails. The log is treated as a result too: TakeLogLines() has to give the
 * expected lines, or none. The sizes rest on a 16-byte header and a largest payload of 4080 bytes,
 * 4096 together.
 */
#include "link/packet_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "link/codec_test_fixture.h"

namespace veltra::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Has() asks for every wanted bit, so a combination is not mistaken for one
// of its parts; Without() leaves the other bits, unknown ones included.
TEST(PacketFlagsTest, HasWantsEveryBitAndWithoutKeepsTheRest) {
  const PacketFlags chunk = PF_LAST | PF_CHECKSUM;
  EXPECT_TRUE(chunk.Has(PF_LAST));
  EXPECT_TRUE(chunk.Has(PF_LAST | PF_CHECKSUM));
  EXPECT_FALSE(chunk.Has(PF_LAST | PF_COMPRESS));
  EXPECT_FALSE(PacketFlags{}.Any());
  // 0x97 is 0x80, 0x10, 0x04, 0x02 and 0x01. PF_LAST takes away 0x80 and PF_COMPRESS 0x01, which
  // leaves 0x16.
  EXPECT_EQ(PacketFlags(0x97).Without(PF_COMPRESS | PF_LAST), PacketFlags(0x16));
  EXPECT_EQ((PacketFlags(0x97) & PF_CHECKSUM).bits(), 0x04);
}

// Each of the sixteen encoded bytes has a different value, so two swapped fields or a swapped byte
// order cannot pass unnoticed. DataLen 0x1234, for one, must appear as 34 12 at offset 2.
TEST(PacketHeaderTest, FieldsAreLittleEndianAtFixedOffsets) {
  PacketHeader header;
  header.Type = PacketType{0x36};
  header.Flags = PacketFlags(0x87);
  header.DataLen = 0x1234;
  header.ZipLen = 0x0102;
  header.OrgLen = 0xA0B0;
  header.Reserved = 0x11223344;
  header.Checksum = 0xDEADBEEF;
  Bytes bytes(kHeaderSize);
  ASSERT_TRUE(EncodeHeader(header, bytes));
  EXPECT_EQ(bytes, (Bytes{0x36, 0x87, 0x34, 0x12, 0x02, 0x01, 0xB0, 0xA0, 0x44, 0x33, 0x22, 0x11,
                          0xEF, 0xBE, 0xAD, 0xDE}));

  const std::optional<PacketHeader> back = DecodeHeader(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Type, PacketType{0x36});
  EXPECT_EQ(back->Flags, PacketFlags(0x87));
  EXPECT_EQ(back->DataLen, 0x1234);
  EXPECT_EQ(back->ZipLen, 0x0102);
  EXPECT_EQ(back->OrgLen, 0xA0B0);
  EXPECT_EQ(back->Reserved, 0x11223344u);
  EXPECT_EQ(back->Checksum, 0xDEADBEEFu);

  const std::array<uint8_t, kHeaderSize> whole = EncodeHeader(header);
  EXPECT_EQ(Bytes(whole.begin(), whole.end()), bytes);

  // One byte less than a header is refused in both directions. The 0x55 filling shows that the
  // encoder refuses before it writes anything, not after a partial header.
  EXPECT_FALSE(DecodeHeader(std::span(bytes).first(kHeaderSize - 1)).has_value());
  Bytes short_out(kHeaderSize - 1, 0x55);
  EXPECT_FALSE(EncodeHeader(header, short_out));
  EXPECT_EQ(short_out, Bytes(kHeaderSize - 1, 0x55));
}

using PacketCodecTest = CodecTest;

// The expected checksum can be worked by hand: the low half is 1 + 97 + 98 + 99 = 295 (0x0127),
// the high half is the sum of the running values 98 + 196 + 295 = 589 (0x024D). It covers the
// payload alone and travels low byte first.
TEST_F(PacketCodecTest, SenderFillsLengthsAndChecksumOfAPlainPacket) {
  const Bytes abc{'a', 'b', 'c'};
  Bytes plain = PlainPacket(PKT_FILE_REQUEST, PF_LAST | PF_CHECKSUM, abc);
  // Whatever the caller left in the computed fields is replaced.
  std::fill(plain.begin() + 2, plain.begin() + kHeaderSize, uint8_t{0x5A});
  const Bytes before = plain;
  ASSERT_TRUE(codec_.SendPacket(plain.data(), static_cast<int>(plain.size()), false));
  // The sender works on a copy: the caller's packet, junk in the computed fields included, must be
  // the same after the send.
  EXPECT_EQ(plain, before);
  ASSERT_EQ(sink_.sent.size(), 1u);
  // Adler-32 of "abc" is 0x024D0127.
  EXPECT_EQ(sink_.sent[0], (Bytes{0x34, 0x84, 0x03, 0x00, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x27, 0x01, 0x4D, 0x02, 'a', 'b', 'c'}));
  EXPECT_THAT(TakeLogLines(), IsEmpty());
}

// Every combination of the flag bits, over payloads of the sizes that matter:
// empty, one byte, less than a cipher block, the largest, in text that
// compresses and in noise that does not.
TEST_F(PacketCodecTest, EveryFlagCombinationRoundTrips) {
  // Counts through the four low flag bits. PF_LAST lies outside them and is added to each
  // combination.
  for (int bits = 0; bits < 16; ++bits) {
    const PacketFlags flags = PacketFlags(static_cast<uint8_t>(bits)) | PF_LAST;
    for (const size_t size : {0, 1, 13, kMaxPayload}) {
      for (const bool text : {true, false}) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << int{flags.bits()} << std::dec
                                        << " size " << size << (text ? " text" : " noise"));
        const Bytes payload = text ? TextPayload(size) : RandomPayload(size);
        const Bytes wire = SendThrough(PKT_FILE_DATA, flags, payload);
        ASSERT_GE(wire.size(), static_cast<size_t>(kHeaderSize));
        const PacketHeader header = HeaderOf(wire);

        // Among these sizes only the largest text gets shorter. At 0, 1 or 13 bytes the zlib
        // header and trailer outweigh any saving, and noise does not shrink at all.
        const bool gains = text && size == kMaxPayload;
        const bool compressed = flags.Has(PF_COMPRESS) && gains;
        EXPECT_EQ(header.Type, PKT_FILE_DATA);
        // The sender drops PF_COMPRESS when compression gains nothing, so the flag on the wire
        // tells what was done, not what was asked for.
        EXPECT_EQ(header.Flags, compressed ? flags : flags.Without(PF_COMPRESS));
        EXPECT_EQ(header.OrgLen, size);
        EXPECT_EQ(wire.size(), kHeaderSize + size_t{header.DataLen});
        if (compressed) {
          EXPECT_LT(header.ZipLen, header.OrgLen);
        } else {
          EXPECT_EQ(header.ZipLen, header.OrgLen);
        }
        // Rounds up to whole 8-byte cipher blocks: 13 gives 20 / 8 * 8 = 16, while 0 and 4080 stay
        // as they are. As 4080 is itself a multiple of 8, padding cannot push a full packet past
        // 4096 bytes.
        const uint16_t padded = static_cast<uint16_t>((header.ZipLen + 7) / 8 * 8);
        EXPECT_EQ(header.DataLen, flags.Has(PF_ENCRYPT) ? padded : header.ZipLen);
        // The checksum is taken over the payload as it travels, after compression, padding and
        // cipher. It is filled in even when PF_CHECKSUM is not set.
        EXPECT_EQ(header.Checksum, Adler(std::span(wire).subspan(kHeaderSize)));
        EXPECT_EQ(header.Reserved, 0u);

        EXPECT_EQ(Decode(wire), payload);
      }
    }
  }
  EXPECT_THAT(TakeLogLines(), IsEmpty());
}

TEST_F(PacketCodecTest, CompressionWithoutGainIsCleared) {
  // Noise, a single byte and nothing at all: three payloads that zlib cannot make shorter. They
  // must travel unchanged, with all three lengths equal.
  for (const Bytes& payload : {RandomPayload(300), Bytes{'x'}, Bytes{}}) {
    const Bytes wire = SendThrough(PKT_FILE_DATA, PF_COMPRESS | PF_CHECKSUM, payload);
    const PacketHeader header = HeaderOf(wire);
    EXPECT_EQ(header.Flags, PF_CHECKSUM);
    EXPECT_EQ(header.OrgLen, payload.size());
    EXPECT_EQ(header.ZipLen, payload.size());
    EXPECT_EQ(header.DataLen, payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), wire.begin() + kHeaderSize));
  }
  EXPECT_THAT(TakeLogLines(), IsEmpty());
}

TEST_F(PacketCodecTest, CompressedPayloadIsExactlyWhatZlibsCompressGives) {
  // Several packets in a row on one thread: each starts from a fresh deflate state.
  for (const size_t size : {4080u, 1000u, 2000u, 4080u}) {
    const Bytes payload = TextPayload(size);
    const Bytes wire = SendThrough(PKT_FILE_DATA, PF_COMPRESS, payload);
    Bytes expected(compressBound(static_cast<uLong>(size)));
    // compress() reads this as the room available and overwrites it with the length produced,
    // which is why the buffer is cut to it afterwards.
    uLongf expected_size = expected.size();
    ASSERT_EQ(compress(expected.data(), &expected_size, payload.data(), static_cast<uLong>(size)), Z_OK);
    expected.resize(expected_size);
    ASSERT_EQ(HeaderOf(wire).Flags, PF_COMPRESS) << size;
    EXPECT_EQ(Bytes(wire.begin() + kHeaderSize, wire.end()), expected) << size;
  }
}

// DataLen counts the padded bytes on the wire, ZipLen the bytes before padding and OrgLen the
// plain bytes. The whole packet is therefore 16 + 16 = 32 bytes long.
TEST_F(PacketCodecTest, ThirteenEncipheredBytesTravelAsSixteen) {
  const Bytes payload = TextPayload(13);
  const Bytes wire = SendThrough(PKT_FILE_DATA, PF_ENCRYPT | PF_CHECKSUM, payload);
  const PacketHeader header = HeaderOf(wire);
  EXPECT_EQ(header.DataLen, 16);
  EXPECT_EQ(header.ZipLen, 13);
  EXPECT_EQ(header.OrgLen, 13);
  ASSERT_EQ(wire.size(), 32u);
  EXPECT_FALSE(std::equal(payload.begin(), payload.end(), wire.begin() + kHeaderSize));

  // Exactly 13 bytes come back; the rest of the output is not touched.
  Bytes out(kMaxPayload, 0xEE);
  Bytes received = wire;
  ASSERT_EQ(codec_.DecodePacket(received, out.data(), kMaxPayload), DecodeResult::Decoded);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + 13, out.end(), [](uint8_t b) { return b == 0xEE; }));
}

TEST_F(PacketCodecTest, CompressedEncipheredPacketKeepsZipLenApartFromDataLen) {
  // A text whose compressed size is not a whole number of cipher blocks.
  for (size_t size = 1000; size < 1100; ++size) {
    const Bytes payload = TextPayload(size);
    const Bytes wire = SendThrough(PKT_FILE_DATA, PF_COMPRESS | PF_ENCRYPT | PF_CHECKSUM, payload);
    const PacketHeader header = HeaderOf(wire);
    ASSERT_TRUE(header.Flags.Has(PF_COMPRESS));
    // When the compressed size is already a multiple of 8 there is no padding and ZipLen equals
    // DataLen, so such a size proves nothing and the next is tried. A ZipLen of 203, for example,
    // would need a DataLen of 208. The first fitting size ends the test; finding none fails it, so
    // it cannot pass without having checked anything.
    if (header.ZipLen % 8 == 0) continue;
    EXPECT_EQ(header.OrgLen, size);
    EXPECT_LT(header.ZipLen, header.DataLen);
    EXPECT_EQ(header.DataLen, (header.ZipLen + 7) / 8 * 8);
    EXPECT_EQ(Decode(wire), payload);
    return;
  }
  FAIL() << "no payload compressed to a size off the block boundary";
}

TEST_F(PacketCodecTest, EmptyEncipheredPayloadPasses) {
  const Bytes wire = SendThrough(PKT_FILE_DATA, PF_ENCRYPT | PF_CHECKSUM, Bytes{});
  EXPECT_EQ(wire.size(), static_cast<size_t>(kHeaderSize));
  // Adler-32 starts from 1, so that is the checksum of no bytes. Zero bytes also round up to zero
  // blocks, and no padding is sent.
  EXPECT_EQ(HeaderOf(wire).Checksum, 1u);
  EXPECT_EQ(Decode(wire), Bytes{});
  EXPECT_THAT(TakeLogLines(), IsEmpty());
}

TEST_F(PacketCodecTest, ChecksumIsCheckedOnlyUnderItsFlag) {
  const Bytes payload = TextPayload(40);
  for (const bool flagged : {true, false}) {
    Bytes wire = SendThrough(PKT_FILE_DATA, flagged ? PF_CHECKSUM : PacketFlags{}, payload);
    const uint32_t right = HeaderOf(wire).Checksum;
    // Flips one bit of the stored value, as 0x024D0127 would become 0x024C0127. The header is not
    // part of the checksummed bytes, so the payload still yields the old value, which the log line
    // gives first, followed by the stored one.
    Rewrite(wire, [](PacketHeader& h) { h.Checksum ^= 0x00010000; });
    if (flagged) {
      EXPECT_EQ(Decode(wire), std::nullopt);
      char expected[160];
      std::snprintf(expected, sizeof expected,
                    "收到一个错误的数据包，校验值为0x%X,\t\t\t\t\t应为0x%X,已丢弃!", right,
                    right ^ 0x00010000);
      EXPECT_THAT(TakeLogLines(), ElementsAre(expected));
    } else {
      EXPECT_EQ(Decode(wire), payload);
      EXPECT_THAT(TakeLogLines(), IsEmpty());
    }
  }
}

// The packet is put together by hand so that its payload stays plain although PF_ENCRYPT is set.
// The 24 bytes are three whole cipher blocks, which lets the same packet pass the block check once
// its type is changed.
TEST_F(PacketCodecTest, TypeSixtyOneIsNeverDeciphered) {
  const Bytes payload = TextPayload(24);
  Bytes wire = PlainPacket(kNeverDecipheredType, PF_ENCRYPT | PF_CHECKSUM, payload);
  Rewrite(wire, [](PacketHeader& h) { h.DataLen = h.ZipLen = h.OrgLen = 24; });
  Reseal(wire);
  EXPECT_EQ(Decode(wire), payload);

  // The same bytes under another type are deciphered.
  Rewrite(wire, [](PacketHeader& h) { h.Type = PKT_FILE_DATA; });
  const std::optional<Bytes> deciphered = Decode(wire);
  ASSERT_TRUE(deciphered.has_value());
  // Deciphering plain bytes gives other bytes but no error: the checksum was taken over the wire
  // bytes and still matches. No reseal is needed after the change of type, as the header is
  // outside the checksum.
  EXPECT_NE(*deciphered, payload);
  EXPECT_THAT(TakeLogLines(), IsEmpty());
}

TEST_F(PacketCodecTest, OversizedOrUndersizedPacketIsRefusedBeforeCopying) {
  // One byte over the largest payload makes 16 + 4081 = 4097 bytes in all, the first length
  // refused at the upper end.
  const Bytes too_long = PlainPacket(PKT_FILE_DATA, PF_LAST, Bytes(kMaxPayload + 1, 'a'));
  EXPECT_FALSE(codec_.SendPacket(too_long.data(), static_cast<int>(too_long.size()), false));
  const Bytes too_short(kHeaderSize - 1, 0);
  EXPECT_FALSE(codec_.SendPacket(too_short.data(), static_cast<int>(too_short.size()), false));
  // A null pointer takes the same refusal and the same log line as a bad length.
  EXPECT_FALSE(codec_.SendPacket(nullptr, kHeaderSize, false));
  EXPECT_EQ(sink_.attempts, 0);
  EXPECT_THAT(TakeLogLines(),
              ElementsAre("发送的数据包长度为4097，不在16到4096之间，未发送!",
                          "发送的数据包长度为15，不在16到4096之间，未发送!",
                          "发送的数据包长度为16，不在16到4096之间，未发送!"));
}

// A full queue is tried again as soon as a drain makes room: in the same
// tick when each refusal is followed by a drain; without any, after the
// recheck interval each time.
TEST_F(PacketCodecTest, FullQueueIsTriedAgainAtEachDrainWhileTheLinkIsUp) {
  for (const bool drains : {true, false}) {
    // Clears the counters, the sent packets and the refusal hook of the round before, so the
    // second round runs without drains.
    sink_ = {};
    sink_.refusals_left = 5;
    // The hook runs inside the refused attempt, before the sender starts to wait. Room noted at
    // that moment must be remembered, or the sender would sleep through it and the clock would
    // move.
    if (drains) sink_.on_refusal = [this] { codec_.NoteRoom(); };
    const uint32_t start = clock_.TickCount();
    const Bytes plain = PlainPacket(PKT_FILE_DATA, PF_LAST, TextPayload(100));
    EXPECT_TRUE(codec_.SendPacket(plain.data(), static_cast<int>(plain.size()), false));
    // Five refusals and the attempt that succeeds.
    EXPECT_EQ(sink_.attempts, 6);
    EXPECT_EQ(sink_.sent.size(), 1u);
    const auto recheck = static_cast<uint32_t>(kFullQueueRecheck.count());
    EXPECT_EQ(clock_.TickCount() - start, drains ? 0u : 5u * recheck) << drains;
    EXPECT_THAT(TakeLogLines(), IsEmpty());
  }
}

TEST_F(PacketCodecTest, FullQueueGivesUpSilentlyWhenTheLinkGoesDown) {
  sink_.refusals_left = 1000;
  // The link goes down with the third refusal. The sender has to look at the link before it tries
  // again, so there is no fourth attempt.
  sink_.refusals_until_link_down = 3;
  const Bytes plain = PlainPacket(PKT_FILE_DATA, PF_LAST, TextPayload(100));
  EXPECT_FALSE(codec_.SendPacket(plain.data(), static_cast<int>(plain.size()), false));
  EXPECT_EQ(sink_.attempts, 3);
  EXPECT_TRUE(sink_.sent.empty());
  EXPECT_THAT(TakeLogLines(), IsEmpty());
}

TEST_F(PacketCodecTest, FullQueueGivesUpAtOnceWithoutWaiting) {
  sink_.refusals_left = 1000;
  const uint32_t start = clock_.TickCount();
  const Bytes plain = PlainPacket(PKT_IDLE, PF_LAST, Bytes{});
  // With true as the last argument a full queue is final: one attempt, no wait and no log line.
  EXPECT_FALSE(codec_.SendPacket(plain.data(), kHeaderSize, true));
  EXPECT_EQ(sink_.attempts, 1);
  EXPECT_EQ(clock_.TickCount(), start);
  EXPECT_THAT(TakeLogLines(), IsEmpty());
}

// The refusals are set up to show that the limited queue is not asked at all: attempts stays 0
// while the packet still arrives in sent_past_limit.
TEST_F(PacketCodecTest, PastTheLimitIsEncodedAsUsualAndNeverRetried) {
  sink_.refusals_left = 1000;
  const uint32_t start = clock_.TickCount();
  const Bytes plain = PlainPacket(PKT_FILE_DONE, PF_LAST | PF_CHECKSUM, TextPayload(20));
  ASSERT_TRUE(codec_.SendPacketPastLimit(plain.data(), static_cast<int>(plain.size())));
  EXPECT_EQ(sink_.attempts, 0);
  EXPECT_EQ(clock_.TickCount(), start);
  ASSERT_EQ(sink_.sent_past_limit.size(), 1u);
  // The same bytes a plain send would have queued.
  sink_.refusals_left = 0;
  ASSERT_TRUE(codec_.SendPacket(plain.data(), static_cast<int>(plain.size()), true));
  EXPECT_EQ(sink_.sent_past_limit[0], sink_.sent[0]);
}

// The Send Thread may be the sender: its wait for room ends on the station's
// stop even while the link stays up and the queue stays full.
TEST_F(PacketCodecTest, FullQueueGivesUpOnStop) {
  StopSignal stop;
  PacketCodec stoppable(sink_, clock_, log_, table_, &stop);
  // Far more refusals than can be used up in the 20 milliseconds before the stop, so the send ends
  // by the stop and not by success.
  sink_.refusals_left = 1000000;
  const Bytes plain = PlainPacket(PKT_FILE_DATA, PF_LAST, TextPayload(100));
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.Request();
  });
  EXPECT_FALSE(stoppable.SendPacket(plain.data(), static_cast<int>(plain.size()), false));
  // The thread refers to stop on this stack frame, so it must end before the test does.
  stopper.join();
  EXPECT_LT(sink_.attempts, 1000000);
  EXPECT_TRUE(sink_.sent.empty());
  // Once stopped, no wait at all: one attempt, and the clock stays.
  const int attempts = sink_.attempts;
  const uint32_t tick = clock_.TickCount();
  EXPECT_FALSE(stoppable.SendPacket(plain.data(), static_cast<int>(plain.size()), false));
  EXPECT_EQ(sink_.attempts, attempts + 1);
  EXPECT_EQ(clock_.TickCount(), tick);
  EXPECT_THAT(TakeLogLines(), IsEmpty());
}

// A compressed, enciphered, checksummed packet built by hand from its inner
// (compressed) bytes, so that a test can damage any layer and seal the rest.
struct HandPacket {
  Bytes inner;       // the bytes before padding and cipher
  uint16_t org_len;  // what OrgLen claims
};

// Follows the sender's order: pad, encipher, write the header, then seal. ZipLen keeps the size
// before padding, and the checksum comes last because it covers the enciphered bytes. Neither
// inner nor org_len is checked, so a test can claim what it likes.
Bytes SealHandPacket(const HandPacket& hand, const CipherTable& table) {
  Bytes payload = hand.inner;
  payload.resize((payload.size() + 7) / 8 * 8, 0);
  EncryptBlocks(table, payload.data(), static_cast<int>(payload.size()));
  PacketHeader header;
  header.Type = PKT_FILE_DATA;
  header.Flags = PF_COMPRESS | PF_ENCRYPT | PF_CHECKSUM;
  header.DataLen = static_cast<uint16_t>(payload.size());
  header.ZipLen = static_cast<uint16_t>(hand.inner.size());
  header.OrgLen = hand.org_len;
  Bytes wire(kHeaderSize);
  EncodeHeader(header, wire);
  wire.insert(wire.end(), payload.begin(), payload.end());
  Reseal(wire);
  return wire;
}

Bytes Compressed(const Bytes& plain) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  Bytes out(size);
  // EXPECT and not ASSERT, because gtest allows ASSERT only in functions that return void.
  EXPECT_EQ(compress(out.data(), &size, plain.data(), static_cast<uLong>(plain.size())), Z_OK);
  out.resize(size);
  return out;
}

// damage may alter the good packet or ignore it and seal a new one. It is a std::function because
// some cases capture locals of the test by reference, so the table must not outlive that test.
struct Corruption {
  const char* name;
  std::function<Bytes(const Bytes& good)> damage;
  const char* expected_line;  // a prefix of the one line logged
};

// Each case breaks one thing of a good packet and seals everything else, so
// each check of the decoder is reached by itself.
TEST_F(PacketCodecTest, EachDamagedFieldIsDroppedByItsOwnCheck) {
  const Bytes plain = TextPayload(2000);
  const Bytes zipped = Compressed(plain);
  // With at least one byte of padding, ZipLen still fits when DataLen is lowered by one. That case
  // then fails on the block size and not on ZipLen above DataLen.
  ASSERT_NE(zipped.size() % 8, 0u) << "the cases below need a padded packet";
  const Bytes good = SealHandPacket({zipped, static_cast<uint16_t>(plain.size())}, table_);
  // The undamaged packet must decode first; otherwise a case could be dropped for a reason other
  // than its damage.
  ASSERT_EQ(Decode(good), plain);

  // Seals after the change, so the checksum passes and the check behind it is reached. The packet
  // comes in by value, which keeps good intact for the next case. change is a plain function
  // pointer and takes lambdas without captures only.
  const auto sealed = [](Bytes wire, void (*change)(PacketHeader&)) {
    Rewrite(wire, change);
    Reseal(wire);
    return wire;
  };
  const std::vector<Corruption> cases = {
      {"checksum field",
       [](const Bytes& g) {
         Bytes w = g;
         // Not resealed, since that would put the right checksum back.
         Rewrite(w, [](PacketHeader& h) { h.Checksum += 1; });
         return w;
       },
       "收到一个错误的数据包，校验值为0x"},
      {"payload byte without reseal",
       [](const Bytes& g) {
         Bytes w = g;
         w[kHeaderSize + 5] ^= 0x40;
         return w;
       },
       "收到一个错误的数据包，校验值为0x"},
      {"packet cut short",
       [](const Bytes& g) { return Bytes(g.begin(), g.end() - 1); },
       "收到一个不完整的数据包，长度为"},
      {"header cut short",
       [](const Bytes& g) { return Bytes(g.begin(), g.begin() + 15); },
       "收到一个不完整的数据包，长度为15，已丢弃!"},
      {"DataLen off the block boundary",
       [&](const Bytes& g) {
         // The packet keeps its size and is now one byte longer than the header claims. That is
         // not taken for an incomplete packet; the length that is no multiple of 8 is what stops
         // it.
         Bytes w = sealed(g, [](PacketHeader& h) { h.DataLen -= 1; });
         return w;
       },
       "解密出错!"},
      {"OrgLen above the output",
       [&](const Bytes& g) {
         return sealed(g, [](PacketHeader& h) { h.OrgLen = kMaxPayload + 1; });
       },
       "收到一个错误的数据包，原始长度4081超出接收缓冲区长度4080，已丢弃!"},
      {"ZipLen above DataLen",
       [&](const Bytes& g) {
         return sealed(g, [](PacketHeader& h) { h.ZipLen = static_cast<uint16_t>(h.DataLen + 1); });
       },
       "收到一个错误的数据包，压缩长度"},
      {"OrgLen above DataLen without compression",
       [&](const Bytes& g) {
         // Without compression OrgLen bytes are taken straight from the payload, so a larger
         // OrgLen would read past its end. DataLen + 1 stays far below 4080 here, which keeps the
         // check against the output size from firing first.
         return sealed(g, [](PacketHeader& h) {
           h.Flags = h.Flags.Without(PF_COMPRESS);
           h.OrgLen = static_cast<uint16_t>(h.DataLen + 1);
         });
       },
       "收到一个错误的数据包，原始长度"},
      {"OrgLen not what the data holds",
       [&](const Bytes& g) {
         // Claims 1999 bytes while the data inflates to 2000. The output has room for both, so the
         // mismatch is found only after inflating.
         return sealed(g, [](PacketHeader& h) { h.OrgLen -= 1; });
       },
       "解压数据包出错：解压后的数据\t\t\t\t\t\t长度与原始长度不符! 丢弃!"},
      {"compressed bytes damaged",
       [&](const Bytes&) {
         // The damage is done before padding, cipher and checksum are applied. Those layers all
         // agree, and only zlib can notice.
         Bytes inner = zipped;
         inner[inner.size() / 2] ^= 0xFF;
         inner[inner.size() / 2 + 1] ^= 0xFF;
         return SealHandPacket({inner, static_cast<uint16_t>(plain.size())}, table_);
       },
       "解压数据包出错:压缩数据已被破坏! 丢弃!"},
      {"compressed data larger than the output",
       [&](const Bytes&) {
         // 12240 equal letters compress to a small packet that claims exactly 4080 bytes. The
         // claim passes the length check, so inflating itself must stop at the end of the output.
         const Bytes bomb = Compressed(Bytes(3 * kMaxPayload, 'z'));
         return SealHandPacket({bomb, static_cast<uint16_t>(kMaxPayload)}, table_);
       },
       "解压数据包出错:输出缓冲区不够! 丢弃!"},
  };
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.name);
    // The output is exactly as large as the decoder is told, so the sanitizers
    // catch any write past it.
    EXPECT_EQ(Decode(c.damage(good)), std::nullopt);
    const std::vector<std::string> lines = TakeLogLines();
    // One line for each drop: the first failed check ends the decoding and no later one reports as
    // well.
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(lines[0].rfind(c.expected_line, 0), 0u) << lines[0];
  }
}

TEST_F(PacketCodecTest, OutputSmallerThanTheClaimedLengthIsNeverOverrun) {
  const Bytes payload = TextPayload(100);
  for (const PacketFlags flags : {PacketFlags{}, PF_ENCRYPT, PF_COMPRESS | PF_ENCRYPT}) {
    const Bytes wire = SendThrough(PKT_FILE_DATA, flags, payload);
    // One byte too few is refused on the claimed length alone, whichever layers the packet has.
    // Exactly 100 is enough even when the cipher pads the payload to 104, because the padding
    // never reaches the output.
    EXPECT_EQ(Decode(wire, 99), std::nullopt);
    EXPECT_THAT(TakeLogLines(),
                ElementsAre("收到一个错误的数据包，原始长度100超出接收缓冲区长度99，已丢弃!"));
    EXPECT_EQ(Decode(wire, 100), payload);
  }
}

}  // namespace
}  // namespace veltra::test
