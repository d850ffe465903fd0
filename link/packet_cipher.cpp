/*
 * Runs the block cipher in place over the whole blocks of a buffer, carrying nothing from one
 * block to the next. Deciphering undoes the enciphering steps in exactly reverse order, so a
 * change to one block routine needs its mirror in the other.
 */
#include "link/packet_cipher.h"

#include <bit>

#include "link/wire_coding.h"

namespace veltra {
namespace {

constexpr int kRounds = 12;
constexpr int kBlockSize = 8;

// The first test also catches negative lengths: -9 would otherwise give -8. A length of 43 gives
// 40.
int WholeBlockBytes(int length) { return length < kBlockSize ? 0 : length - length % kBlockSize; }

void EncryptBlock(const CipherTable& table, uint8_t* block) {
  const auto& s = table.S;
  uint32_t a = DecodeFixed32(block) + s[0];
  uint32_t b = DecodeFixed32(block + 4) + s[1];
  for (int i = 1; i <= kRounds; ++i) {
    a = std::rotl(a ^ b, static_cast<int>(b & 31)) + s[static_cast<size_t>(2 * i)];
    b = std::rotl(b ^ a, static_cast<int>(a & 31)) + s[static_cast<size_t>(2 * i + 1)];
  }
  EncodeFixed32(block, a);
  EncodeFixed32(block + 4, b);
}

void DecryptBlock(const CipherTable& table, uint8_t* block) {
  const auto& s = table.S;
  uint32_t a = DecodeFixed32(block);
  uint32_t b = DecodeFixed32(block + 4);
  for (int i = kRounds; i >= 1; --i) {
    // b was changed last, so it is undone first, while a still holds the value that set its
    // rotation.
    b = std::rotr(b - s[static_cast<size_t>(2 * i + 1)], static_cast<int>(a & 31)) ^ a;
    a = std::rotr(a - s[static_cast<size_t>(2 * i)], static_cast<int>(b & 31)) ^ b;
  }
  EncodeFixed32(block, a - s[0]);
  EncodeFixed32(block + 4, b - s[1]);
}

}  // namespace

int EncryptBlocks(const CipherTable& table, uint8_t* buffer, int length) {
  const int whole = WholeBlockBytes(length);
  for (int offset = 0; offset < whole; offset += kBlockSize) EncryptBlock(table, buffer + offset);
  return whole;
}

int DecryptBlocks(const CipherTable& table, uint8_t* buffer, int length) {
  const int whole = WholeBlockBytes(length);
  for (int offset = 0; offset < whole; offset += kBlockSize) DecryptBlock(table, buffer + offset);
  return whole;
}

}  // namespace veltra
