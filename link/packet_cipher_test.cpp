/*
 * Checks the packet cipher against fixed answers, then its treatment of block bounds, short
 * lengths and a changed table. The cipher overwrites its buffer, so the tests keep or rebuild the
 * plain bytes to compare with.
 */
#include "link/packet_cipher.h"

#include <gtest/gtest.h>

#include "link/codec_test_fixture.h"

namespace veltra::test {
namespace {

// Two digits make one byte, so "1f9a" gives 0x1f, 0x9a. A single digit left at the end is ignored.
Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Known answers of the default table, shared with the master.
TEST(PacketCipherTest, DefaultTableGivesTheKnownAnswers) {
  struct Vector {
    const char* plain;
    const char* cipher;
  };
  const Vector vectors[] = {
      {"0000000000000000", "1f9aec66146f19f8"}, {"0102030405060708", "4ccc886d2e72be94"},
      {"ffffffffffffffff", "a58940974c07bcf9"}, {"a54dca182530bb1d", "634a93f517a76422"},
      {"6d132cded6237b2e", "964c7d15c5d9b277"}, {"d91e3f721fcb1971", "ae202662c97466b5"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.plain);
    Bytes block = FromHex(v.plain);
    ASSERT_EQ(EncryptBlocks(DefaultCipherTable(), block.data(), 8), 8);
    EXPECT_EQ(block, FromHex(v.cipher));
    ASSERT_EQ(DecryptBlocks(DefaultCipherTable(), block.data(), 8), 8);
    EXPECT_EQ(block, FromHex(v.plain));
  }
}

TEST(PacketCipherTest, BlocksAreIndependentAndTheTailIsLeftAlone) {
  // 43 bytes: five whole blocks and a tail of 3.
  const Bytes plain = RandomPayload(8 * 5 + 3);
  Bytes buffer = plain;
  EXPECT_EQ(EncryptBlocks(DefaultCipherTable(), buffer.data(), static_cast<int>(buffer.size())), 40);
  EXPECT_TRUE(std::equal(plain.end() - 3, plain.end(), buffer.end() - 3));
  // Electronic codebook: each block is enciphered by itself.
  for (size_t offset = 0; offset < 40; offset += 8) {
    // A block enciphered alone must match the same block of the long run. A mode that chained
    // blocks would differ from the second one on.
    Bytes block(plain.begin() + static_cast<std::ptrdiff_t>(offset),
                plain.begin() + static_cast<std::ptrdiff_t>(offset + 8));
    EncryptBlocks(DefaultCipherTable(), block.data(), 8);
    EXPECT_TRUE(std::equal(block.begin(), block.end(),
                           buffer.begin() + static_cast<std::ptrdiff_t>(offset)));
  }
  EXPECT_EQ(DecryptBlocks(DefaultCipherTable(), buffer.data(), static_cast<int>(buffer.size())), 40);
  EXPECT_EQ(buffer, plain);
}

TEST(PacketCipherTest, ShortBuffersAreLeftUnchanged) {
  for (const int length : {-1, 0, 1, 7}) {
    // Eight real bytes stand behind every length, so a length wrongly rounded up to a block would
    // show as changed bytes rather than a write out of bounds.
    Bytes buffer(8, 0x33);
    EXPECT_EQ(EncryptBlocks(DefaultCipherTable(), buffer.data(), length), 0);
    EXPECT_EQ(DecryptBlocks(DefaultCipherTable(), buffer.data(), length), 0);
    EXPECT_EQ(buffer, Bytes(8, 0x33));
  }
}

TEST(PacketCipherTest, AnotherTableGivesAnotherCipher) {
  CipherTable other = DefaultCipherTable();
  // Entry 25 is the last one the rounds use (2 * 12 + 1), added to b at the very end. A change of
  // one bit there must still reach the output.
  other.S[25] ^= 1;
  Bytes a(8, 0), b(8, 0);
  EncryptBlocks(DefaultCipherTable(), a.data(), 8);
  EncryptBlocks(other, b.data(), 8);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace veltra::test
