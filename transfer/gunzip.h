#pragma once
// Unpacking a received gzip file into its plain file with zlib's gzip file
// functions, through a 16384-byte buffer.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>

#include "log/logger.h"
#include "platform/regular_file.h"
#include "transfer/file_system.h"

namespace veltra {

inline constexpr unsigned kGunzipBufferSize = 16384;

// An open gzip file for reading; closed when it goes.
class GzReader {
 public:
  GzReader() = default;
  ~GzReader();
  GzReader(const GzReader&) = delete;
  GzReader& operator=(const GzReader&) = delete;

  // Only a plain file, never waited on (a FIFO at the path fails at once).
  bool Open(const std::string& path);
  // As Open, failing on a link at the path too.
  bool OpenEntry(const std::string& path);
  // False when zlib reports an error; closed either way.
  bool Close();
  gzFile get() const { return file_; }
  const std::string& path() const { return path_; }

 private:
  bool OpenFile(const std::string& path, Links links);

  gzFile file_ = nullptr;
  std::string path_;
};

// How an unpacking ended.
struct GunzipResult {
  enum class Outcome {
    Done,
    ReadFailed,   // the gzip data could not be read; zlib_error says why
    Truncated,    // the gzip stream stops before its end
    WrongSize,    // it unpacks to more, or fewer, bytes than were listed
    WriteFailed,  // the output could not be written, synced or closed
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

// Copies the decompressed bytes of gzipFile into outputFile, syncs the output
// to the disk and closes both. Every failure is logged (a read failure with
// zlib's text). A null output (it could not be created) fails at the first
// write. A file that is not in the gzip format fails to read: zlib would
// otherwise copy it unchanged. A stream that stops before its end fails.
// With listed_size, unpacking stops before the output would grow beyond it,
// and an output that ends short of it fails too. With stamp, the output's
// access and modification times are set to it before it is synced.
[[nodiscard]] GunzipResult GunzipToFile(GzReader& gzipFile, WritableFile* outputFile, Logger& log,
                                        std::optional<int64_t> listed_size = std::nullopt,
                                        std::optional<int64_t> stamp = std::nullopt);

}  // namespace veltra
