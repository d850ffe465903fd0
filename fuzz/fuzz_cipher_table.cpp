// The operator's cipher table file, read by its path as the station reads
// ../cfg/cipher-table: the input is the file's bytes. A file is taken whole
// or refused whole for the built-in table; a taken one must say again what
// it said, so the file is read back from the table's own text and compared.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "fuzz/fuzz_support.h"
#include "link/cipher_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltra;
  static fuzz::NullLogger log;
  const std::string path = fuzz::ScratchFolder::Write("cipher-table", {data, size});
  const CipherTable table = LoadCipherTable(path, log);
  if (table == DefaultCipherTable()) return 0;

  std::string text;
  for (const uint32_t word : table.S) {
    char line[16];
    std::snprintf(line, sizeof line, "%08X\n", static_cast<unsigned>(word));
    text += line;
  }
  const std::string again = fuzz::ScratchFolder::Write(
      "cipher-table-again", {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  if (LoadCipherTable(again, log) != table) std::abort();
  return 0;
}
