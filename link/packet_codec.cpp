/*
 * Turns a caller's plain packet into its wire form and back. Each send encodes into a buffer on
 * its own stack, then offers the result to the sink, waiting for room or not as the entry point
 * demands. Encoding compresses, pads and enciphers, then takes the checksum; decoding checks the
 * sum and the claimed lengths, deciphers, then expands or copies. The two orders must stay
 * mirrored. Senders share no buffer, only the references and the room signal.
 */
#include "link/packet_codec.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "link/adler32.h"
#include "link/packet_cipher.h"
#include "platform/secret_text.h"

namespace veltra {
namespace {

constexpr int kCipherBlock = 8;
static_assert(kMaxPayload % kCipherBlock == 0, "padding must never run past the payload");

// The compressor's output room for a payload of the given size, as the master
// and the station have always computed it.
uLong CompressCapacity(int payload_size) {
  // A payload of 100 bytes gets 132, an empty one 12, and the largest, 4080, gets 4908, which
  // equals kMaxCompressCapacity.
  return static_cast<uLong>(static_cast<double>(payload_size) * 1.2 + 12);
}

// Room for the compressor's output of the largest payload.
constexpr size_t kMaxCompressCapacity = static_cast<size_t>(kMaxPayload * 12 / 10 + 12);

// The stop of a codec given none: never requested.
const StopSignal kNeverStopped;

// 61 becomes 64, while 0 and 64 stay as they are.
uint16_t RoundUpToBlock(uint16_t length) {
  return static_cast<uint16_t>((length + kCipherBlock - 1) / kCipherBlock * kCipherBlock);
}

}  // namespace

PacketCodec::PacketCodec(PacketSink& sink, Clock& clock, Logger& log, const CipherTable& table,
                         const StopSignal* stop)
    : sink_(sink), clock_(clock), log_(log), table_(table), stop_(stop != nullptr ? *stop : kNeverStopped) {}

bool PacketCodec::SendPacket(const void* packet, int length, bool no_wait) {
  std::array<uint8_t, MAX_PACKET> buffer;
  const std::optional<int> wire_length = Encode(packet, length, buffer);
  return wire_length && HandToLink(buffer.data(), *wire_length, no_wait);
}

bool PacketCodec::SendSecretPacket(const void* packet, int length) {
  std::array<uint8_t, MAX_PACKET> buffer;
  const std::optional<int> wire_length = Encode(packet, length, buffer);
  const bool sent = wire_length && HandToLink(buffer.data(), *wire_length, false);
  // Runs after a refusal too, and over the whole array: compression can shorten the packet and
  // leave plain bytes beyond its encoded end.
  WipeBytes(buffer.data(), buffer.size());
  return sent;
}

bool PacketCodec::SendPacketPastLimit(const void* packet, int length) {
  std::array<uint8_t, MAX_PACKET> buffer;
  const std::optional<int> wire_length = Encode(packet, length, buffer);
  // There is no loop here, so the caller never waits for room; a refusal by the sink is final.
  return wire_length && sink_.SendPastLimit(buffer.data(), *wire_length);
}

std::optional<int> PacketCodec::Encode(const void* packet, int length, std::array<uint8_t, MAX_PACKET>& buffer) {
  if (packet == nullptr || length < kHeaderSize || length > MAX_PACKET) {
    log_.Log("发送的数据包长度为%d，不在%d到%d之间，未发送!", length, kHeaderSize, MAX_PACKET);
    return std::nullopt;
  }
  std::memcpy(buffer.data(), packet, static_cast<size_t>(length));
  const std::span<uint8_t> payload = std::span(buffer).subspan(kHeaderSize);

  // The buffer is always MAX_PACKET bytes, so the decoding cannot come back empty. Only Type and
  // Flags survive from the caller's header; the rest is overwritten below.
  PacketHeader header = *DecodeHeader(buffer);
  header.Reserved = 0;
  // All three start equal; compression then lowers ZipLen and DataLen, and padding raises DataLen
  // alone. With both flags, 100 plain bytes that compress to 61 travel as OrgLen 100, ZipLen 61,
  // DataLen 64.
  header.OrgLen = header.ZipLen = header.DataLen = static_cast<uint16_t>(length - kHeaderSize);
  // Compression has to come before the cipher, since enciphered bytes hardly shrink.
  if (header.Flags.Has(PF_COMPRESS) && !CompressPayload(header, payload)) return std::nullopt;
  if (header.Flags.Has(PF_ENCRYPT) && !EncipherPayload(header, payload)) return std::nullopt;
  // Taken over the final bytes, so the receiver can test them before deciphering. It is filled in
  // whether or not PF_CHECKSUM is set.
  header.Checksum = Adler32(payload.first(header.DataLen));
  // The header is written last because the steps above may still change its lengths and clear
  // PF_COMPRESS.
  EncodeHeader(header, buffer);
  return kHeaderSize + header.DataLen;
}

// Replaces the payload by its compressed form when that is smaller; otherwise
// clears PF_COMPRESS and leaves the payload as it is. False on a zlib error.
bool PacketCodec::CompressPayload(PacketHeader& header, std::span<uint8_t> payload) {
  std::array<uint8_t, kMaxCompressCapacity> zipped;
  uLongf zipped_size = std::min<uLong>(CompressCapacity(header.OrgLen), zipped.size());
  // One deflate state per thread, reset for each packet: the same bytes as
  // compress(), without setting up and tearing down 256 KB of state each time.
  struct Deflater {
    Deflater() { ok = deflateInit(&stream, Z_DEFAULT_COMPRESSION) == Z_OK; }
    ~Deflater() { deflateEnd(&stream); }
    z_stream stream{};
    bool ok = false;
  };
  thread_local Deflater deflater;
  // This value stands when the thread's deflate state could not be set up or reset, so that case
  // is reported as a lack of memory.
  int result = Z_MEM_ERROR;
  // The reset also clears total_out and whatever an earlier unfinished run left in the state.
  if (deflater.ok && deflateReset(&deflater.stream) == Z_OK) {
    deflater.stream.next_in = payload.data();
    deflater.stream.avail_in = header.OrgLen;
    deflater.stream.next_out = zipped.data();
    deflater.stream.avail_out = static_cast<uInt>(zipped_size);
    // All input is given at once, so only Z_STREAM_END means a complete stream. Z_OK here means
    // that the output room ran out, hence its change to Z_BUF_ERROR below.
    result = deflate(&deflater.stream, Z_FINISH);
    if (result == Z_STREAM_END) {
      result = Z_OK;
      zipped_size = deflater.stream.total_out;
    } else if (result == Z_OK || result == Z_BUF_ERROR) {
      result = Z_BUF_ERROR;
    }
  }
  // An equal size counts as no gain. An empty payload always ends up here uncompressed, because
  // even an empty zlib stream takes some bytes.
  if (result == Z_OK && zipped_size < header.OrgLen) {
    std::copy_n(zipped.begin(), zipped_size, payload.begin());
    header.ZipLen = header.DataLen = static_cast<uint16_t>(zipped_size);
    return true;
  }
  // Deflate wrote only to zipped, so the payload and the three lengths are still those of the
  // plain packet. Without the flag they describe it correctly.
  header.Flags = header.Flags.Without(PF_COMPRESS);
  switch (result) {
    case Z_OK:
      return true;
    case Z_BUF_ERROR:
      log_.Log("Compress error: Z_BUF_ERROR (Output buffer too small) !");
      return false;
    case Z_MEM_ERROR:
      log_.Log("Compress error: Z_MEM_ERROR (No enough memory)!");
      return false;
    default:
      log_.Log("Compress error: %d", result);
      return false;
  }
}

// Pads the payload with zeros to whole cipher blocks (ZipLen keeps the
// unpadded size) and enciphers it.
bool PacketCodec::EncipherPayload(PacketHeader& header, std::span<uint8_t> payload) {
  const uint16_t padded = RoundUpToBlock(header.DataLen);
  // The stretch may hold old plain bytes after compression or uninitialized ones; zeros keep both
  // off the wire.
  std::fill(payload.begin() + header.DataLen, payload.begin() + padded, uint8_t{0});
  header.DataLen = padded;
  if (EncryptBlocks(table_, payload.data(), padded) != padded) {
    log_.Log("加密数据不是8的整数倍!");
    return false;
  }
  return true;
}

// Wakes on a ring, at the stop or after the recheck time. Being woken does not promise room, so
// both callers test again in a loop.
WaitEnd PacketCodec::AwaitRoom() { return clock_.WaitFor(room_, kFullQueueRecheck); }

bool PacketCodec::HandToLink(const uint8_t* packet, int length, bool no_wait) {
  // Send itself is the test for room: another sender may take the space between a wake and this
  // call. The link is checked before each wait, so a lost link ends the loop within about one
  // recheck even without a ring.
  while (!sink_.Send(packet, length)) {
    if (no_wait || !sink_.IsLinkUp()) return false;
    if (AwaitRoom() == WaitEnd::Stopped) return false;
  }
  return true;
}

RoomWait PacketCodec::WaitForRoom() {
  while (!sink_.HasRoom()) {
    if (!sink_.IsLinkUp()) return RoomWait::LinkDown;
    if (AwaitRoom() == WaitEnd::Stopped) return RoomWait::Stopped;
  }
  // When room is there at once the loop never waits and never sees the stop, so it is asked for
  // here.
  return stop_.IsRequested() ? RoomWait::Stopped : RoomWait::Room;
}

DecodeResult PacketCodec::DecodePacket(std::span<uint8_t> received, uint8_t* out, int capacity) {
  return DecodePacket(received, out, capacity, log_);
}

DecodeResult PacketCodec::DecodePacket(std::span<uint8_t> received, uint8_t* out, int capacity, Logger& report) {
  const std::optional<PacketHeader> parsed = DecodeHeader(received);
  // The subtraction cannot wrap: a parsed header means that at least 16 bytes came.
  if (!parsed || received.size() - kHeaderSize < parsed->DataLen) {
    report.Log("收到一个不完整的数据包，长度为%zu，已丢弃!", received.size());
    return DecodeResult::Dropped;
  }
  const PacketHeader& header = *parsed;
  const std::span<uint8_t> payload = received.subspan(kHeaderSize, header.DataLen);
  // The order matters: the checksum covers the bytes as they travelled, so it must be tested
  // before deciphering changes them, and the lengths before any step relies on them.
  if (header.Flags.Has(PF_CHECKSUM) && !ChecksumMatches(header, payload, report)) return DecodeResult::Dropped;
  if (!LengthsFit(header, capacity, report)) return DecodeResult::Dropped;
  if (header.Flags.Has(PF_ENCRYPT) && header.Type != kNeverDecipheredType &&
      !DecipherPayload(header, payload, report)) {
    return DecodeResult::Dropped;
  }
  if (header.Flags.Has(PF_COMPRESS)) return Decompress(header, payload, out, capacity, report);
  // Copies OrgLen and not DataLen bytes, which drops the cipher's padding: with 61 and 64, the
  // last three stay behind.
  std::copy_n(payload.begin(), header.OrgLen, out);
  return DecodeResult::Decoded;
}

bool PacketCodec::ChecksumMatches(const PacketHeader& header, std::span<const uint8_t> payload, Logger& report) {
  const uint32_t computed = Adler32(payload);
  if (computed == header.Checksum) return true;
  report.Log("收到一个错误的数据包，校验值为0x%X,\t\t\t\t\t应为0x%X,已丢弃!", computed, header.Checksum);
  return false;
}

// The lengths that the header claims must fit the output and the payload that
// actually came, or decoding would write or read past a buffer.
bool PacketCodec::LengthsFit(const PacketHeader& header, int capacity, Logger& report) {
  // The comparison is made in int, so a negative capacity refuses every packet, even one with
  // OrgLen 0.
  if (header.OrgLen > capacity) {
    report.Log("收到一个错误的数据包，原始长度%u超出接收缓冲区长度%d，已丢弃!",
             unsigned{header.OrgLen}, capacity);
    return false;
  }
  const bool compressed = header.Flags.Has(PF_COMPRESS);
  // For compressed data ZipLen is what the decompressor reads, so it is the one held to DataLen.
  // OrgLen is normally larger than DataLen then and is not compared with it.
  if (compressed && header.ZipLen > header.DataLen) {
    report.Log("收到一个错误的数据包，压缩长度%u大于数据长度%u，已丢弃!", unsigned{header.ZipLen},
             unsigned{header.DataLen});
    return false;
  }
  if (!compressed && header.OrgLen > header.DataLen) {
    report.Log("收到一个错误的数据包，原始长度%u大于数据长度%u，已丢弃!", unsigned{header.OrgLen},
             unsigned{header.DataLen});
    return false;
  }
  return true;
}

bool PacketCodec::DecipherPayload(const PacketHeader& header, std::span<uint8_t> payload, Logger& report) {
  // Fails when DataLen is not a multiple of 8: 13 deciphers one block and returns 8. The payload
  // is then already partly changed, so the packet cannot be tried again.
  if (DecryptBlocks(table_, payload.data(), header.DataLen) == header.DataLen) return true;
  report.Log("解密出错!");
  return false;
}

DecodeResult PacketCodec::Decompress(const PacketHeader& header, std::span<const uint8_t> payload,
                                     uint8_t* out, int capacity, Logger& report) {
  // Goes in as the room in out and comes back as the bytes produced. The room is the full
  // capacity, so a stream longer than OrgLen that still fits is caught by the comparison below.
  uLongf size = static_cast<uLongf>(std::max(capacity, 0));
  const int result = uncompress(out, &size, payload.data(), header.ZipLen);
  switch (result) {
    case Z_OK:
      if (size == header.OrgLen) return DecodeResult::Decoded;
      report.Log("解压数据包出错：解压后的数据\t\t\t\t\t\t长度与原始长度不符! 丢弃!");
      return DecodeResult::Dropped;
    case Z_BUF_ERROR:
      report.Log("解压数据包出错:输出缓冲区不够! 丢弃!");
      return DecodeResult::Dropped;
    case Z_MEM_ERROR:
      report.Log("解压数据包出错:内存不够! 丢弃!");
      return DecodeResult::Dropped;
    case Z_DATA_ERROR:
      report.Log("解压数据包出错:压缩数据已被破坏! 丢弃!");
      return DecodeResult::Dropped;
    default:
      report.Log("解压数据包出错:%d! 丢弃!", result);
      return DecodeResult::Dropped;
  }
}

}  // namespace veltra
