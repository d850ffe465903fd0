#include "tools/master/gzip_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

namespace veltra {
namespace {

constexpr size_t kBlock = 64 * 1024;
constexpr int kGzipWindowBits = 15 + 16;  // zlib's window, with the gzip wrapper

std::string Errno(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

std::filesystem::path TemporaryBeside(const std::filesystem::path& target) {
  return target.parent_path() / ('.' + target.filename().string() + ".tmp");
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Renames the finished temporary file onto the target, or removes it.
bool Finish(bool ok, const std::filesystem::path& temporary, const std::filesystem::path& target,
            std::string& error) {
  if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
    error = Errno("cannot rename onto", target);
    ok = false;
  }
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

struct Inflater {
  Inflater() { ok = inflateInit2(&stream, kGzipWindowBits) == Z_OK; }
  ~Inflater() {
    if (ok) inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream stream{};
  bool ok = false;
};

// Inflates everything z holds as input, member after member; false with the
// reason.
bool InflateInput(z_stream& z, std::array<uint8_t, kBlock>& output, bool& member_ended, int out,
                  std::string& error) {
  do {
    if (member_ended) {
      // Another member follows the one that ended.
      if (inflateReset(&z) != Z_OK) {
        error = "zlib cannot start the next gzip member";
        return false;
      }
      member_ended = false;
    }
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&z, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      error = std::string("not a valid gzip stream: ") + (z.msg != nullptr ? z.msg : "zlib error");
      return false;
    }
    if (!WriteAll(out, output.data(), output.size() - z.avail_out)) {
      error = std::string("cannot write: ") + std::strerror(errno);
      return false;
    }
    if (result == Z_STREAM_END) {
      member_ended = true;
      if (z.avail_in == 0) return true;
    }
    // A full output buffer may leave more output inside zlib.
  } while (z.avail_in > 0 || z.avail_out == 0);
  return true;
}

// Inflates in into out; false with the reason.
bool InflateStream(int in, int out, std::string& error) {
  Inflater inflater;
  if (!inflater.ok) {
    error = "zlib cannot start inflating";
    return false;
  }
  z_stream& z = inflater.stream;
  std::array<uint8_t, kBlock> input;
  std::array<uint8_t, kBlock> output;
  bool member_ended = false;
  bool any_input = false;
  for (;;) {
    const ssize_t n = ::read(in, input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("cannot read: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    any_input = true;
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(n);
    if (!InflateInput(z, output, member_ended, out, error)) return false;
  }
  if (!any_input || !member_ended) {
    error = any_input ? "the gzip stream is cut short" : "the gzip file is empty";
    return false;
  }
  return true;
}

}  // namespace

bool GzipFile(const std::filesystem::path& source, const std::filesystem::path& target,
              std::string& error) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) {
    error = Errno("cannot open", source);
    return false;
  }
  const std::filesystem::path temporary = TemporaryBeside(target);
  gzFile gz = gzopen(temporary.c_str(), "wb");
  if (gz == nullptr) {
    error = Errno("cannot create", temporary);
    return false;
  }
  std::array<uint8_t, kBlock> block;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = Errno("cannot read", source);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (gzwrite(gz, block.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
      int code = 0;
      error = "gzip write failed for " + temporary.string() + ": " + gzerror(gz, &code);
      ok = false;
      break;
    }
  }
  if (gzclose(gz) != Z_OK && ok) {
    error = "cannot finish " + temporary.string();
    ok = false;
  }
  return Finish(ok, temporary, target, error);
}

bool GunzipFile(const std::filesystem::path& source, const std::filesystem::path& target,
                std::string& error) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) {
    error = Errno("cannot open", source);
    return false;
  }
  const std::filesystem::path temporary = TemporaryBeside(target);
  UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640));
  if (!out) {
    error = Errno("cannot create", temporary);
    return false;
  }
  bool ok = InflateStream(in.get(), out.get(), error);
  if (::close(out.release()) != 0 && ok) {
    error = Errno("cannot close", temporary);
    ok = false;
  }
  return Finish(ok, temporary, target, error);
}

std::optional<std::filesystem::path> CachedGzip(const std::filesystem::path& source,
                                                const std::filesystem::path& cache,
                                                std::string& error) {
  struct stat plain {};
  if (::stat(source.c_str(), &plain) != 0) {
    error = Errno("cannot read the times of", source);
    return std::nullopt;
  }
  const std::filesystem::path copy = cache / (source.filename().string() + ".gz");
  struct stat cached {};
  if (::stat(copy.c_str(), &cached) == 0 && cached.st_mtim.tv_sec == plain.st_mtim.tv_sec &&
      cached.st_mtim.tv_nsec == plain.st_mtim.tv_nsec) {
    return copy;
  }
  std::error_code ec;
  std::filesystem::create_directories(cache, ec);
  if (!GzipFile(source, copy, error)) return std::nullopt;
  // The copy carries the source's time: that is how it is known to be current.
  const timespec times[2] = {plain.st_atim, plain.st_mtim};
  if (::utimensat(AT_FDCWD, copy.c_str(), times, 0) != 0) {
    error = Errno("cannot set the time of", copy);
    return std::nullopt;
  }
  return copy;
}

bool SetModificationTime(const std::filesystem::path& path, int64_t seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace veltra
