#include "transfer/gunzip.h"

#include <fcntl.h>

#include <array>

#include "platform/regular_file.h"

namespace veltra {

GzReader::~GzReader() { Close(); }

bool GzReader::Open(const std::string& path) { return OpenFile(path, Links::Follow); }

bool GzReader::OpenEntry(const std::string& path) { return OpenFile(path, Links::DoNotFollow); }

// Opened without waiting on it, and only as a plain file.
bool GzReader::OpenFile(const std::string& path, Links links) {
  Close();
  path_ = path;
  OpenedFile file = OpenRegularFile(path, O_RDONLY, links);
  if (file.end != OpenEnd::Opened) return false;
  file_ = gzdopen(file.fd.get(), "rb");  // takes the descriptor
  if (file_ != nullptr) static_cast<void>(file.fd.release());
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

GunzipResult Failed(GunzipResult::Outcome outcome) { return {outcome, Z_OK}; }

GunzipResult ReadError(GzReader& gzipFile, Logger& log) {
  int error = Z_ERRNO;
  const char* text = gzerror(gzipFile.get(), &error);
  log.Log("%s", text != nullptr ? text : "");
  return ReadFailed(error < 0 ? error : Z_ERRNO);
}

// zlib reads a stream cut short as its end, and tells only through its error
// state (Z_BUF_ERROR, "unexpected end of file").
bool EndedCleanly(GzReader& gzipFile) {
  int error = Z_OK;
  gzerror(gzipFile.get(), &error);
  return error == Z_OK;
}

bool FinishOutput(WritableFile* outputFile, std::optional<int64_t> stamp, Logger& log) {
  if (outputFile == nullptr) return false;
  if (stamp && !outputFile->SetTimes(*stamp)) log.LogFileOnly("修改文件%s时间失败", outputFile->path().c_str());
  if (!outputFile->Sync()) {
    outputFile->Close();
    log.Log("解压文件时写盘失败!");
    return false;
  }
  if (outputFile->Close()) return true;
  log.Log("关闭文件失败!");
  return false;
}

}  // namespace

GunzipResult GunzipToFile(GzReader& gzipFile, WritableFile* outputFile, Logger& log,
                          std::optional<int64_t> listed_size, std::optional<int64_t> stamp) {
  if (gzipFile.get() == nullptr) return ReadFailed(Z_STREAM_ERROR);
  if (gzdirect(gzipFile.get()) != 0) {
    log.Log("压缩文件'%s'不是gzip格式!", gzipFile.path().c_str());
    return ReadFailed(Z_DATA_ERROR);
  }
  std::array<uint8_t, kGunzipBufferSize> buffer;
  int64_t written = 0;
  for (;;) {
    const int n = gzread(gzipFile.get(), buffer.data(), kGunzipBufferSize);
    if (n < 0) return ReadError(gzipFile, log);
    if (n == 0) break;
    // Checked before the write: a small listed file that unpacks to a huge
    // one never fills the disk.
    if (listed_size && written + n > *listed_size) {
      log.Log("压缩文件'%s'解压后超过列出的大小%lld字节，已停止解压!", gzipFile.path().c_str(),
              static_cast<long long>(*listed_size));
      return Failed(GunzipResult::Outcome::WrongSize);
    }
    if (outputFile == nullptr || !outputFile->Append({buffer.data(), static_cast<size_t>(n)})) {
      log.Log("解压文件时写盘失败!");
      return WriteFailed();
    }
    written += n;
  }
  if (!EndedCleanly(gzipFile)) {
    log.Log("压缩文件'%s'不完整(数据提前结束)，解压失败!", gzipFile.path().c_str());
    return Failed(GunzipResult::Outcome::Truncated);
  }
  if (listed_size && written != *listed_size) {
    log.Log("压缩文件'%s'解压后为%lld字节，与列出的大小%lld字节不符!", gzipFile.path().c_str(),
            static_cast<long long>(written), static_cast<long long>(*listed_size));
    return Failed(GunzipResult::Outcome::WrongSize);
  }
  if (!FinishOutput(outputFile, stamp, log)) return WriteFailed();
  if (!gzipFile.Close()) log.Log("关闭压缩文件失败!");
  return {};
}

}  // namespace veltra
