#include "link/adler32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace veltra {
namespace {

// zlib answers its initial value for no buffer, whatever the sum given.
uint32_t ZlibAdler(uint32_t adler, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return adler;
  return static_cast<uint32_t>(adler32(adler, bytes.data(), static_cast<uInt>(bytes.size())));
}

// zlib is the reference: lengths around the vector step and the reduction
// run (32 and 5536 bytes), a packet's payload, long runs, from the start and
// from sums close to the modulus, on random bytes and on all-0xFF bytes (the
// largest sums, where an overflow would show).
TEST(Adler32, MatchesZlibForEveryLengthAndStartingSum) {
  std::mt19937 random(4711);
  const size_t lengths[] = {0, 1, 31, 32, 33, 63, 64, 100, 4074, 5535, 5536, 5537, 5552, 11072, 20000, 1 << 20};
  const uint32_t starts[] = {1, 0, 0xFFF0FFF0u, 0x1234ABCDu % (65521u << 16)};
  for (const bool ones : {false, true}) {
    for (const size_t length : lengths) {
      std::vector<uint8_t> bytes(length);
      for (uint8_t& b : bytes) b = ones ? 0xFF : static_cast<uint8_t>(random());
      for (const uint32_t start : starts) {
        EXPECT_EQ(Adler32Update(start, bytes), ZlibAdler(start, bytes))
            << "length " << length << ", start " << start << (ones ? ", all 0xFF" : "");
      }
    }
  }
  const std::vector<uint8_t> text = {'W', 'i', 'k', 'i', 'p', 'e', 'd', 'i', 'a'};
  EXPECT_EQ(Adler32(text), 0x11E60398u);
}

// A sum carried from one piece to the next is the sum of the whole.
TEST(Adler32, PiecesAddUpToTheWhole) {
  std::vector<uint8_t> bytes(9000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 97);
  const std::span<const uint8_t> all(bytes);
  uint32_t pieces = 1;
  for (size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 + 1) {
    pieces = Adler32Update(pieces, all.subspan(at, std::min(piece, bytes.size() - at)));
  }
  EXPECT_EQ(pieces, Adler32(all));
}

}  // namespace
}  // namespace veltra
