#pragma once
// Shared pieces of the link packet tests: a sink that records what the codec
// hands to the link (and can refuse, or drop the link), a real event log over
// an event log in a temporary folder, and payload and packet builders.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "log/event_log.h"
#include "link/cipher_table.h"
#include "link/packet.h"
#include "link/packet_cipher.h"
#include "link/packet_codec.h"
#include "link/wire_coding.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clock.h"
#include "tests/support/log_capture.h"

namespace veltra::test {

using Bytes = std::vector<uint8_t>;

class RecordingSink : public PacketSink {
 public:
  bool Send(const void* data, int length) override {
    ++attempts;
    if (refusals_left > 0) {
      --refusals_left;
      if (--refusals_until_link_down == 0) link_up = false;
      if (on_refusal) on_refusal();
      return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    sent.emplace_back(bytes, bytes + length);
    return true;
  }
  bool IsLinkUp() const override { return link_up; }
  bool SendPastLimit(const void* data, int length) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    sent_past_limit.emplace_back(bytes, bytes + length);
    return true;
  }

  std::vector<Bytes> sent;
  std::vector<Bytes> sent_past_limit;
  int attempts = 0;
  int refusals_left = 0;              // how many Sends refuse before one is accepted
  int refusals_until_link_down = -1;  // the link goes down with this refusal
  bool link_up = true;
  std::function<void()> on_refusal;  // after each refusal, as a drain would follow it
};

inline PacketHeader HeaderOf(const Bytes& wire) { return *DecodeHeader(wire); }

inline Bytes PlainPacket(PacketType type, PacketFlags flags, std::span<const uint8_t> payload) {
  return MakePlainPacket(type, flags, payload);
}

inline uint32_t Adler(std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(adler32(1L, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Recomputes the Checksum field over the DataLen payload bytes.
inline void Reseal(Bytes& wire) {
  PacketHeader header = HeaderOf(wire);
  header.Checksum = Adler(std::span(wire).subspan(kHeaderSize, header.DataLen));
  EncodeHeader(header, wire);
}

inline void Rewrite(Bytes& wire, void (*change)(PacketHeader&)) {
  PacketHeader header = HeaderOf(wire);
  change(header);
  EncodeHeader(header, wire);
}

// Text much like the station's files: records of digits, codes and names.
inline Bytes TextPayload(size_t size, uint32_t seed = 7) {
  static const char* const kWords[] = {"申购", "赎回", "分红",    "基金", "000001", "20070816",
                                       "|",    "|",    "1000.00", "OK",   "\r\n",   "NAV"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    text += kWords[random() % std::size(kWords)];
    text += std::to_string(random() % 100000);
  }
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

inline Bytes RandomPayload(size_t size, uint32_t seed = 11) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

class CodecTest : public ::testing::Test {
 protected:
  // The messages logged since the last call, without their time stamps.
  std::vector<std::string> TakeLogLines() {
    const std::vector<std::string>& panel = panel_.Lines();
    std::vector<std::string> lines;
    for (size_t i = panel_seen_; i < panel.size(); ++i) {
      lines.push_back(panel[i].substr(kStampLength));
    }
    panel_seen_ = panel.size();
    return lines;
  }

  // Sends a plain packet through the codec and returns the bytes that reached the link.
  Bytes SendThrough(PacketType type, PacketFlags flags, std::span<const uint8_t> payload) {
    const Bytes plain = PlainPacket(type, flags, payload);
    EXPECT_TRUE(codec_.SendPacket(plain.data(), static_cast<int>(plain.size()), false));
    if (sink_.sent.empty()) return {};
    Bytes wire = sink_.sent.back();
    sink_.sent.clear();
    return wire;
  }

  // Decodes into a buffer of exactly capacity bytes; the payload on success.
  std::optional<Bytes> Decode(Bytes wire, int capacity = kMaxPayload) {
    Bytes out(static_cast<size_t>(capacity));
    if (codec_.DecodePacket(wire, out.data(), capacity) == DecodeResult::Dropped) return std::nullopt;
    const PacketHeader header = *DecodeHeader(wire);
    out.resize(header.OrgLen);
    return out;
  }

  static constexpr size_t kStampLength = 10;  // "hh:mm:ss  "

  LogCapture capture_;
  TempDir& temp_ = capture_.dir;
  TestClock& clock_ = capture_.clock;
  EventLog& log_ = capture_.log;
  PanelRecorder& panel_ = capture_.panel;
  CipherTable table_ = DefaultCipherTable();
  RecordingSink sink_;
  PacketCodec codec_{sink_, clock_, log_, table_};
  size_t panel_seen_ = 0;
};

}  // namespace veltra::test
