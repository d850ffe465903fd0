// The packet reader: whole packets out of a stream cut anywhere.

#include "tools/master/packet_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "link/wire_coding.h"

namespace veltra {
namespace {

using Bytes = std::vector<uint8_t>;

// A packet whose payload is data_len bytes of fill. The vector is filled whole, then EncodeHeader
// writes the header over its front.
Bytes Packet(PacketType type, uint16_t data_len, uint8_t fill) {
  Bytes packet(kHeaderSize + data_len, fill);
  PacketHeader header;
  header.Type = type;
  header.Flags = PF_LAST;
  header.DataLen = header.ZipLen = header.OrgLen = data_len;
  EncodeHeader(header, packet);
  return packet;
}

// Feeds the stream in pieces of the given size; the packets that came out.
std::vector<Bytes> ReadAll(const Bytes& stream, size_t piece) {
  // One reader serves all the pieces, since a packet begun in one piece has to be kept for the
  // next.
  PacketReader reader;
  std::vector<Bytes> packets;
  for (size_t at = 0; at < stream.size(); at += piece) {
    std::span<const uint8_t> input(stream.data() + at, std::min(piece, stream.size() - at));
    // A piece may hold the ends of several packets, so Take is repeated until it wants more; by
    // then it must have used the whole piece.
    while (reader.Take(input) == PacketReader::Result::Packet) {
      const auto packet = reader.packet();
      // Copied out, because the next Take reuses the reader's buffer.
      packets.emplace_back(packet.begin(), packet.end());
    }
    EXPECT_TRUE(input.empty());
  }
  return packets;
}

TEST(PacketReaderTest, SplitAndJoinedPacketsComeOutWhole) {
  // Packets without payload sit between the others, and one has the longest payload allowed: 69 +
  // 16 + 4096 + 16 + 18 = 4215 bytes in all.
  const std::vector<Bytes> sent = {Packet(PKT_LINK, 53, 0x11), Packet(PKT_IDLE, 0, 0),
                                   Packet(PKT_FILE_DATA, kMaxPayload, 0x22), Packet(PKT_IDLE, 0, 0),
                                   Packet(PKT_FILE_DONE, 2, 0x33)};
  Bytes stream;
  for (const Bytes& p : sent) stream.insert(stream.end(), p.begin(), p.end());
  // One byte at a time, a header split across reads, odd pieces, all at once.
  for (const size_t piece :
       {size_t{1}, size_t{7}, size_t{16}, size_t{17}, size_t{1000}, stream.size()}) {
    EXPECT_EQ(ReadAll(stream, piece), sent) << "pieces of " << piece;
  }
}

TEST(PacketReaderTest, PartialPacketWaitsForTheRest) {
  const Bytes packet = Packet(PKT_NOTICE, 10, 0x44);
  PacketReader reader;
  // The 16 header bytes and 4 of the 10 payload bytes, so the length is already known when the
  // input runs out.
  std::span<const uint8_t> first(packet.data(), 20);
  EXPECT_EQ(reader.Take(first), PacketReader::Result::NeedMore);
  std::span<const uint8_t> rest(packet.data() + 20, packet.size() - 20);
  ASSERT_EQ(reader.Take(rest), PacketReader::Result::Packet);
  EXPECT_EQ(Bytes(reader.packet().begin(), reader.packet().end()), packet);
  EXPECT_EQ(reader.header().Type, PKT_NOTICE);
  std::span<const uint8_t> none;
  // The finished packet is dropped by the next Take and is not reported twice.
  EXPECT_EQ(reader.Take(none), PacketReader::Result::NeedMore);
}

TEST(PacketReaderTest, TooLongHeaderIsRefusedBeforeItsPayloadAndForGood) {
  Bytes stream = Packet(PKT_IDLE, 0, 0);
  // Only a header: the length alone must be enough for the refusal.
  Bytes too_long(kHeaderSize, 0);
  PacketHeader header;
  header.Type = PKT_FILE_DATA;
  header.DataLen = kMaxPayload + 1;
  EncodeHeader(header, too_long);
  stream.insert(stream.end(), too_long.begin(), too_long.end());
  stream.insert(stream.end(), 100, 0x55);  // payload bytes that must stay unread

  PacketReader reader;
  std::span<const uint8_t> input(stream);
  EXPECT_EQ(reader.Take(input), PacketReader::Result::Packet);
  EXPECT_EQ(reader.Take(input), PacketReader::Result::TooLong);
  // Take stopped at the header's end, leaving all 100 bytes in the input.
  EXPECT_EQ(input.size(), 100u);
  EXPECT_EQ(reader.header().DataLen, kMaxPayload + 1);
  const Bytes next = Packet(PKT_IDLE, 0, 0);
  std::span<const uint8_t> more(next);
  // Even a good packet is refused now, as the reader no longer knows where packets start.
  EXPECT_EQ(reader.Take(more), PacketReader::Result::TooLong);
}

}  // namespace
}  // namespace veltra
