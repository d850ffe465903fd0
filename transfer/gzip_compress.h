#pragma once
// Writing the gzip copy of an upload with zlib's gzip file functions, at the
// library's default level, through a 32768-byte buffer.

#include <zlib.h>

#include <string>

#include "log/logger.h"
#include "platform/file_system.h"

namespace veltra {

inline constexpr size_t kGzipBlockSize = 32768;

// An open gzip file for writing; closed when it goes.
class GzWriter {
 public:
  GzWriter() = default;
  ~GzWriter();
  GzWriter(const GzWriter&) = delete;
  GzWriter& operator=(const GzWriter&) = delete;

  // A new file at path, replacing whatever entry was there (a link is
  // replaced, not followed).
  bool Create(const std::string& path);
  // Z_OK, or zlib's error number (the last buffered bytes may be lost);
  // closed either way.
  int Close();
  gzFile get() const { return file_; }

 private:
  gzFile file_ = nullptr;
};

enum class GzipCopyResult {
  Done,
  NotOpened,   // the copy could not be created or the source not opened
  WriteFailed, // logged here
  ReadFailed,  // logged here
};

// Writes the gzip form of the file at source into a new file at copy and
// closes both. Anything but Done leaves no copy behind.
GzipCopyResult WriteGzipCopy(FileSystem& fs, const std::string& source, const std::string& copy, Logger& log);

}  // namespace veltra
