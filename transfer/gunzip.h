#pragma once
// Unpacking a received gzip file into its plain file with zlib's gzip file
// functions, through a 16384-byte buffer.

#include <zlib.h>

#include <string>

#include "log/logger.h"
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

  bool Open(const std::string& path);
  // False when zlib reports an error; closed either way.
  bool Close();
  gzFile get() const { return file_; }
  const std::string& path() const { return path_; }

 private:
  gzFile file_ = nullptr;
  std::string path_;
};

// How an unpacking ended.
struct GunzipResult {
  enum class Outcome {
    Done,
    ReadFailed,   // the gzip data could not be read; zlib_error says why
    WriteFailed,  // the output could not be written or closed
  };
  Outcome outcome = Outcome::Done;
  int zlib_error = Z_OK;  // zlib's (negative) error number; ReadFailed only

  bool ok() const { return outcome == Outcome::Done; }
};

// Copies the decompressed bytes of gzipFile into outputFile and closes both.
// Every failure is logged (a read failure with zlib's text). A null output (it
// could not be created) fails at the first write. A file that is not in the
// gzip format fails to read: zlib would otherwise copy it unchanged.
[[nodiscard]] GunzipResult GunzipToFile(GzReader& gzipFile, WritableFile* outputFile, Logger& log);

}  // namespace veltra
