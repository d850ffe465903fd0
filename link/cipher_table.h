#pragma once
// The packet cipher's key: the expanded RC5-32/12 table S[0..25] itself (there
// is no key schedule). It must equal the master's table. The program carries a
// default; an operator may replace it with the file ../cfg/cipher-table. The
// table is never written to the log.

#include <array>
#include <cstdint>
#include <string>

#include "log/logger.h"

namespace veltra {

inline constexpr int kCipherTableWords = 26;
// Where an operator's table lives, relative to the working directory.
inline constexpr const char* kCipherTableFile = "../cfg/cipher-table";

struct CipherTable {
  std::array<uint32_t, kCipherTableWords> S{};

  friend bool operator==(const CipherTable&, const CipherTable&) = default;
};

// The table built into the program.
const CipherTable& DefaultCipherTable();

// The table of the file at path: 26 hexadecimal words, one a line ("0x" in
// front optional), '#' lines are comments, blank lines are ignored. A missing
// file silently gives the default; a file that cannot be read or is malformed
// in any way is refused whole with one log line, and the default is used.
CipherTable LoadCipherTable(const std::string& path, Logger& log);

}  // namespace veltra
