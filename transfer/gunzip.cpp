#include "transfer/gunzip.h"

#include <array>

namespace veltra {

GzReader::~GzReader() { Close(); }

bool GzReader::Open(const std::string& path) {
  Close();
  path_ = path;
  file_ = gzopen(path.c_str(), "rb");
  return file_ != nullptr;
}

bool GzReader::Close() {
  if (file_ == nullptr) return true;
  const int rc = gzclose(file_);
  file_ = nullptr;
  return rc == Z_OK;
}

namespace {

GunzipResult ReadFailed(int zlib_error) { return {GunzipResult::Outcome::ReadFailed, zlib_error}; }

GunzipResult WriteFailed() { return {GunzipResult::Outcome::WriteFailed, Z_OK}; }

GunzipResult ReadError(GzReader& gzipFile, Logger& log) {
  int error = Z_ERRNO;
  const char* text = gzerror(gzipFile.get(), &error);
  log.Log("%s", text != nullptr ? text : "");
  return ReadFailed(error < 0 ? error : Z_ERRNO);
}

bool FinishOutput(WritableFile* outputFile, Logger& log) {
  if (outputFile != nullptr && outputFile->Close()) return true;
  log.Log("关闭文件失败!");
  return false;
}

}  // namespace

GunzipResult GunzipToFile(GzReader& gzipFile, WritableFile* outputFile, Logger& log) {
  if (gzipFile.get() == nullptr) return ReadFailed(Z_STREAM_ERROR);
  if (gzdirect(gzipFile.get()) != 0) {
    log.Log("压缩文件'%s'不是gzip格式!", gzipFile.path().c_str());
    return ReadFailed(Z_DATA_ERROR);
  }
  std::array<uint8_t, kGunzipBufferSize> buffer;
  for (;;) {
    const int n = gzread(gzipFile.get(), buffer.data(), kGunzipBufferSize);
    if (n < 0) return ReadError(gzipFile, log);
    if (n == 0) break;
    if (outputFile == nullptr || !outputFile->Append({buffer.data(), static_cast<size_t>(n)})) {
      log.Log("解压文件时写盘失败!");
      return WriteFailed();
    }
  }
  if (!FinishOutput(outputFile, log)) return WriteFailed();
  if (!gzipFile.Close()) log.Log("关闭压缩文件失败!");
  return {};
}

}  // namespace veltra
