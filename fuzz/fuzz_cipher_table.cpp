// The operator's cipher table file, read by its path as the station reads
// ../cfg/cipher-table: the input is the file's bytes. A file is taken whole
// or refused whole for the built-in table, and never read past its bytes.

#include <cstdint>
#include <span>
#include <string>

#include "fuzz/fuzz_support.h"
#include "link/cipher_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltra;
  static fuzz::NullLogger log;
  const std::string path = fuzz::ScratchFolder::Write("cipher-table", {data, size});
  (void)LoadCipherTable(path, log);
  return 0;
}
