/*
 * Compresses a source file block by block into a new gzip file and removes that file again if a
 * step fails. WriteGzipCopy creates the copy, opens the source, lets CopyBlocks move the data,
 * then closes both; the result is settled only after GzWriter::Close.
 */
#include "transfer/gzip_compress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/regular_file.h"

namespace veltra {

GzWriter::~GzWriter() { Close(); }

// The copy is the station's own: a new file, never what a link at its name
// leads to.
bool GzWriter::Create(const std::string& path) {
  Close();
  ::unlink(path.c_str());
  // O_EXCL makes creation fail if an entry is still, or again, at the path after the unlink.
  OpenedFile file = OpenRegularFile(path, O_WRONLY | O_CREAT | O_EXCL, Links::DoNotFollow);
  if (file.end != OpenEnd::Opened) return false;
  file_ = gzdopen(file.fd.get(), "wb");  // takes the descriptor
  if (file_ != nullptr) static_cast<void>(file.fd.release());
  return file_ != nullptr;
}

int GzWriter::Close() {
  if (file_ == nullptr) return Z_OK;
  const int rc = gzclose(file_);
  // gzclose frees the handle even when it fails, so a second Close returns Z_OK and the error is
  // seen once.
  file_ = nullptr;
  return rc;
}

namespace {

GzipCopyResult CopyBlocks(ReadableFile& input, GzWriter& output, Logger& log) {
  std::vector<uint8_t> block(kGzipBlockSize);
  for (int64_t at = 0;;) {
    const std::optional<size_t> n = input.ReadAt(at, block);
    if (!n) {
      log.Log("读取文件%s失败，压缩文件未生成", input.path().c_str());
      return GzipCopyResult::ReadFailed;
    }
    // Zero bytes mean the end, no value a failed read.
    if (*n == 0) return GzipCopyResult::Done;
    const unsigned given = static_cast<unsigned>(*n);
    if (gzwrite(output.get(), block.data(), given) != static_cast<int>(given)) {
      int error = Z_OK;
      const char* text = gzerror(output.get(), &error);
      log.Log("gzwrite failed, strerr=%s", text != nullptr ? text : "");
      return GzipCopyResult::WriteFailed;
    }
    at += static_cast<int64_t>(*n);
  }
}

}  // namespace

GzipCopyResult WriteGzipCopy(FileSystem& fs, const std::string& source, const std::string& copy, Logger& log) {
  GzWriter output;
  const bool created = output.Create(copy);
  std::unique_ptr<ReadableFile> input = fs.OpenForRead(source);
  if (!created || !input) {
    output.Close();
    // Closed first, then removed; if Create failed, there is no copy to remove.
    if (created) fs.Remove(copy);
    return GzipCopyResult::NotOpened;
  }
  GzipCopyResult result = CopyBlocks(*input, output, log);
  input->Close();
  // The last compressed bytes reach the file only at closing.
  const int closed = output.Close();
  // An earlier failure keeps its own result and message.
  if (closed != Z_OK && result == GzipCopyResult::Done) {
    // errno is still gzclose's, since the input was closed before it.
    log.Log("gzwrite failed, strerr=%s", closed == Z_ERRNO ? std::strerror(errno) : zError(closed));
    result = GzipCopyResult::WriteFailed;
  }
  if (result != GzipCopyResult::Done) fs.Remove(copy);
  return result;
}

}  // namespace veltra
