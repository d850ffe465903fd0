#pragma once
// Unpacking a received gzip file into its plain file, read through the file
// system seam and inflated with zlib by the rules of zlib's gzip file
// functions (gzread): members one after the other, bytes after the last
// member ignored, a stream that stops early reported once it has given what
// it holds, a file that does not start as gzip refused.

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "log/logger.h"
#include "platform/file_system.h"

namespace veltra {

inline constexpr unsigned kGunzipBufferSize = 16384;

// How an unpacking ended.
struct GunzipResult {
  enum class Outcome {
    Done,
    ReadFailed,   // the gzip data could not be read; zlib_error says why
    Truncated,    // the gzip stream stops before its end
    WrongSize,    // it unpacks to more, or fewer, bytes than were listed
    WriteFailed,  // the output could not be written, synced or closed
    Stopped,      // given up before its end: the station stops, or the file is no longer wanted
  };
  Outcome outcome = Outcome::Done;
  int zlib_error = Z_OK;  // zlib's (negative) error number; ReadFailed only

  bool ok() const { return outcome == Outcome::Done; }
  // The gzip bytes themselves are bad (not a local failure): a copy that
  // must be fetched again.
  bool bad_data() const {
    return outcome == Outcome::ReadFailed || outcome == Outcome::Truncated || outcome == Outcome::WrongSize;
  }
};

// Copies the decompressed bytes of gzip_file into output_file, syncs the
// output to the disk and closes both. Every failure is logged (a read
// failure with zlib's text, after the gzip file's path). A null output (it
// could not be created) fails at the first write. With listed_size,
// unpacking stops before the output would grow beyond it, and an output that
// ends short of it fails too. With stamp, the output's access and
// modification times are set to it before it is synced. stopped is asked
// between blocks: a long unpacking ends soon after it says so, with nothing
// logged.
[[nodiscard]] GunzipResult GunzipToFile(ReadableFile& gzip_file, WritableFile* output_file, Logger& log,
                                        std::optional<int64_t> listed_size = std::nullopt,
                                        std::optional<int64_t> stamp = std::nullopt,
                                        const std::function<bool()>& stopped = {});

}  // namespace veltra
