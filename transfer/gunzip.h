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

// Copies the decompressed bytes of gzipFile into outputFile and closes both.
// 0 on success; zlib's (negative) error number when the data cannot be read
// (its text is logged); -1 when writing or closing the output fails. A null
// output (it could not be created) fails at the first write. A file that is
// not in the gzip format fails too: zlib would otherwise copy it unchanged.
int GunzipToFile(GzReader& gzipFile, WritableFile* outputFile, Logger& log);

}  // namespace veltra
