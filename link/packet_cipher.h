#pragma once
// The packet cipher: RC5-32/12 in electronic-codebook mode over 8-byte blocks,
// each block two little-endian words, keyed by the expanded table itself.

#include <cstdint>

#include "link/cipher_table.h"

namespace veltra {

// Encipher / decipher, in place, every whole 8-byte block of the first length
// bytes. A shorter tail is left unchanged. Return length rounded down to a
// multiple of 8 (0 for a negative length), which callers compare with length.
int EncryptBlocks(const CipherTable& table, uint8_t* buffer, int length);
int DecryptBlocks(const CipherTable& table, uint8_t* buffer, int length);

}  // namespace veltra
