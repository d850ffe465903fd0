#include "transfer/gunzip.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <span>

namespace veltra {
namespace {

constexpr uint8_t kGzipMagic[] = {0x1F, 0x8B};

// The unpacked bytes of a gzip file, as gzread hands them out.
class GzipStream {
 public:
  explicit GzipStream(ReadableFile& file) : file_(file) {
    if (inflateInit2(&stream_, 15 + 16) != Z_OK) Fail(Z_MEM_ERROR, "out of memory", false);
  }
  ~GzipStream() { inflateEnd(&stream_); }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Whether the file begins as gzip does; one that does not (an empty file
  // included) is not unpacked at all. A failure to read is Read's to report.
  bool IsGzip() {
    if (error_ == Z_OK) Look();
    return !direct_ || error_ != Z_OK;
  }

  // Up to out.size() unpacked bytes: the count (0 at the end, or after the
  // stream stopped early, which error() then tells), or nothing on a failure.
  std::optional<size_t> Read(std::span<uint8_t> out) {
    size_t got = 0;
    while (got < out.size() && error_ == Z_OK) {
      if (looking_) {
        Look();
        if (looking_) break;  // no further member
      }
      if (!Inflate(out.subspan(got), got)) return std::nullopt;
    }
    if (error_ != Z_OK && error_ != Z_BUF_ERROR) return std::nullopt;
    return got;
  }

  // Z_OK, Z_BUF_ERROR when the stream stopped before its end, or the error
  // that ended a Read; text() says it in zlib's words.
  int error() const { return error_; }
  const std::string& text() const { return text_; }

 private:
  // At least the two magic bytes, unless the file ends first.
  void Look() {
    if (Buffered() < 2 && !Fill()) return;
    if (Buffered() >= 2 && in_[at_] == kGzipMagic[0] && in_[at_ + 1] == kGzipMagic[1]) {
      inflateReset(&stream_);
      looking_ = false;
      direct_ = false;
      return;
    }
    // Anything after a member is ignored; a file that never began as gzip
    // is no gzip file.
    at_ = held_;
    eof_ = true;
  }

  // Inflates into out until it is full or a member ends; false on a failure.
  bool Inflate(std::span<uint8_t> out, size_t& got) {
    stream_.next_out = out.data();
    stream_.avail_out = static_cast<uInt>(out.size());
    while (stream_.avail_out > 0) {
      if (Buffered() == 0 && !Fill()) {
        if (error_ == Z_OK) Fail(Z_BUF_ERROR, "unexpected end of file", true);
        break;
      }
      stream_.next_in = &in_[at_];
      stream_.avail_in = static_cast<uInt>(Buffered());
      const int result = inflate(&stream_, Z_NO_FLUSH);
      at_ = held_ - stream_.avail_in;
      if (result == Z_STREAM_ERROR || result == Z_NEED_DICT) {
        Fail(Z_STREAM_ERROR, "internal error: inflate stream corrupt", true);
        return false;
      }
      if (result == Z_MEM_ERROR) {
        Fail(Z_MEM_ERROR, "out of memory", false);
        return false;
      }
      if (result == Z_DATA_ERROR) {
        Fail(Z_DATA_ERROR, stream_.msg != nullptr ? stream_.msg : "compressed data error", true);
        return false;
      }
      if (result == Z_STREAM_END) {
        looking_ = true;
        break;
      }
    }
    got += out.size() - stream_.avail_out;
    return true;
  }

  size_t Buffered() const { return held_ - at_; }

  // Keeps what is buffered and reads more after it; false at the end of the
  // file or on a read failure.
  bool Fill() {
    if (eof_) return false;
    std::memmove(in_.data(), &in_[at_], Buffered());
    held_ = Buffered();
    at_ = 0;
    const std::optional<size_t> n = file_.ReadAt(offset_, std::span(in_).subspan(held_));
    if (!n) {
      Fail(Z_ERRNO, std::strerror(errno), true);
      return false;
    }
    offset_ += static_cast<int64_t>(*n);
    held_ += *n;
    eof_ = *n == 0;
    return *n > 0;
  }

  // As zlib's own messages: the path first, but for a lack of memory.
  void Fail(int error, const char* text, bool with_path) {
    error_ = error;
    text_ = with_path ? file_.path() + ": " + text : text;
  }

  ReadableFile& file_;
  z_stream stream_{};
  std::array<uint8_t, kGunzipBufferSize> in_{};
  size_t at_ = 0;    // the next buffered byte
  size_t held_ = 0;  // the end of the buffered bytes
  int64_t offset_ = 0;
  bool eof_ = false;
  bool looking_ = true;  // for the next member's magic
  bool direct_ = true;   // no member has begun
  int error_ = Z_OK;
  std::string text_;
};

GunzipResult ReadFailed(int zlib_error) { return {GunzipResult::Outcome::ReadFailed, zlib_error}; }

GunzipResult WriteFailed() { return {GunzipResult::Outcome::WriteFailed, Z_OK}; }

GunzipResult Failed(GunzipResult::Outcome outcome) { return {outcome, Z_OK}; }

bool FinishOutput(WritableFile* output_file, std::optional<int64_t> stamp, Logger& log) {
  if (output_file == nullptr) return false;
  if (stamp && !output_file->SetTimes(*stamp)) log.LogFileOnly("修改文件%s时间失败", output_file->path().c_str());
  if (!output_file->Sync()) {
    output_file->Close();
    log.Log("解压文件时写盘失败!");
    return false;
  }
  if (output_file->Close()) return true;
  log.Log("关闭文件失败!");
  return false;
}

}  // namespace

GunzipResult GunzipToFile(ReadableFile& gzip_file, WritableFile* output_file, Logger& log,
                          std::optional<int64_t> listed_size, std::optional<int64_t> stamp,
                          const std::function<bool()>& stopped) {
  GzipStream gzip(gzip_file);
  if (!gzip.IsGzip()) {
    log.Log("压缩文件'%s'不是gzip格式!", gzip_file.path().c_str());
    return ReadFailed(Z_DATA_ERROR);
  }
  std::array<uint8_t, kGunzipBufferSize> buffer;
  int64_t written = 0;
  for (;;) {
    if (stopped && stopped()) return Failed(GunzipResult::Outcome::Stopped);
    const std::optional<size_t> n = gzip.Read(buffer);
    if (!n) {
      log.Log("%s", gzip.text().c_str());
      return ReadFailed(gzip.error());
    }
    if (*n == 0) break;
    // Checked before the write: a small listed file that unpacks to a huge
    // one never fills the disk.
    if (listed_size && written + static_cast<int64_t>(*n) > *listed_size) {
      log.Log("压缩文件'%s'解压后超过列出的大小%lld字节，已停止解压!", gzip_file.path().c_str(),
              static_cast<long long>(*listed_size));
      return Failed(GunzipResult::Outcome::WrongSize);
    }
    if (output_file == nullptr || !output_file->Append({buffer.data(), *n})) {
      log.Log("解压文件时写盘失败!");
      return WriteFailed();
    }
    written += static_cast<int64_t>(*n);
  }
  if (gzip.error() != Z_OK) {
    log.Log("压缩文件'%s'不完整(数据提前结束)，解压失败!", gzip_file.path().c_str());
    return Failed(GunzipResult::Outcome::Truncated);
  }
  if (listed_size && written != *listed_size) {
    log.Log("压缩文件'%s'解压后为%lld字节，与列出的大小%lld字节不符!", gzip_file.path().c_str(),
            static_cast<long long>(written), static_cast<long long>(*listed_size));
    return Failed(GunzipResult::Outcome::WrongSize);
  }
  if (!FinishOutput(output_file, stamp, log)) return WriteFailed();
  if (!gzip_file.Close()) log.Log("关闭压缩文件失败!");
  return {};
}

}  // namespace veltra
