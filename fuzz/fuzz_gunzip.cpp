// A received gzip file, unpacked as the station unpacks it: the input is the
// file's bytes, written to a scratch file that the station's file system opens, and
// the listed size is the one its own trailer claims (so the well-formed path
// is reachable and the fuzzer can make them disagree). The output only counts
// its bytes. An unpacking that succeeds must have written the listed size.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz/fuzz_support.h"
#include "transfer/gunzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltra;
  static fuzz::NullLogger log;
  int64_t listed = 0;
  if (size >= 4) {
    const uint8_t* trailer = data + size - 4;
    listed = trailer[0] | (trailer[1] << 8) | (trailer[2] << 16) | (int64_t{trailer[3]} << 24);
  }
  const std::string path = fuzz::ScratchFolder::Write("received.gz", {data, size});
  const std::unique_ptr<ReadableFile> reader = LocalFileSystem().OpenForRead(path);
  if (!reader) std::abort();  // a file just written must open
  fuzz::CountingWritableFile output;
  const GunzipResult result = GunzipToFile(*reader, &output, log, listed, 1700000000);
  if (result.ok() && output.length() != listed) std::abort();
  if (!result.ok() && !result.bad_data()) std::abort();  // the output never fails here
  return 0;
}
