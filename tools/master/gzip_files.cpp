/*
 * Compresses and unpacks whole files through zlib in 64 KiB blocks, so memory use does not grow
 * with file size. GzipFile and GunzipFile fill a temporary file, close it, and pass the result to
 * Finish, which renames or removes it. Unpacking runs through InflateStream, which reads blocks
 * and hands them to InflateInput along with the zlib stream and a member-ended flag that carry
 * over between blocks. CachedGzip builds on GzipFile and uses modification times to decide whether
 * an earlier copy still serves.
 */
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
// 15 + 16 = 31 makes inflate accept the gzip wrapper alone, so raw deflate or zlib-wrapped data
// fails as invalid.
constexpr int kGzipWindowBits = 15 + 16;  // zlib's window, with the gzip wrapper

// Reads errno, so call it before another system call can overwrite the value.
Failure Errno(const std::string& what, const std::filesystem::path& path) {
  return Failure{what + " " + path.string() + ": " + std::strerror(errno)};
}

std::filesystem::path TemporaryBeside(const std::filesystem::path& target) {
  // For "out/a.gz" this gives "out/.a.gz.tmp". Sharing the target's directory keeps the rename
  // inside one file system.
  return target.parent_path() / ('.' + target.filename().string() + ".tmp");
}

// write() may take fewer bytes than asked, so the loop advances past what was accepted. A size of
// zero succeeds without a write.
[[nodiscard]] bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Closes a file just written: close() can report a write error that write()
// did not (a full disk seen late, a network file system).
[[nodiscard]] bool CloseWritten(UniqueFd file) { return ::close(file.release()) == 0; }

// Renames the finished temporary file onto the target, or removes it; a
// temporary file that cannot be removed is left for the next write to replace.
Status Finish(Status written, const std::filesystem::path& temporary,
              const std::filesystem::path& target) {
  if (written.ok() && ::rename(temporary.c_str(), target.c_str()) != 0) {
    written = Errno("cannot rename onto", target);
  }
  // The failure text is already built here, so unlink() changing errno does not affect it.
  if (!written.ok()) ::unlink(temporary.c_str());
  return written;
}

// Ties inflateEnd to scope, so the early returns in InflateStream free zlib's state. Copying is
// deleted because that state points back to its own z_stream.
struct Inflater {
  Inflater() { ok = inflateInit2(&stream, kGzipWindowBits) == Z_OK; }
  ~Inflater() {
    if (ok) inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  // Zeroed before inflateInit2 runs: null allocator fields select zlib's default allocators.
  z_stream stream{};
  bool ok = false;
};

// Inflates everything z holds as input, member after member.
Status InflateInput(z_stream& z, std::array<uint8_t, kBlock>& output, bool& member_ended,
                    int out) {
  do {
    if (member_ended) {
      // Another member follows the one that ended.
      if (inflateReset(&z) != Z_OK) return Failure{"zlib cannot start the next gzip member"};
      member_ended = false;
    }
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR only means no progress was possible, as when the previous pass filled the output
    // exactly and nothing was left over.
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      return Failure{std::string("not a valid gzip stream: ") +
                     (z.msg != nullptr ? z.msg : "zlib error")};
    }
    // Bytes go out before the member's checksum is verified at its end; a later failure discards
    // them with the temporary file.
    if (!WriteAll(out, output.data(), output.size() - z.avail_out)) {
      return Failure{std::string("cannot write: ") + std::strerror(errno)};
    }
    if (result == Z_STREAM_END) {
      member_ended = true;
      // Returning here keeps member_ended true even if the output buffer is exactly full. Another
      // pass would start a new member and make a complete file look cut short.
      if (z.avail_in == 0) return {};
    }
    // A full output buffer may leave more output inside zlib.
  } while (z.avail_in > 0 || z.avail_out == 0);
  return {};
}

// Inflates in into out.
Status InflateStream(int in, int out) {
  Inflater inflater;
  if (!inflater.ok) return Failure{"zlib cannot start inflating"};
  z_stream& z = inflater.stream;
  std::array<uint8_t, kBlock> input;
  std::array<uint8_t, kBlock> output;
  bool member_ended = false;
  bool any_input = false;
  for (;;) {
    const ssize_t n = ::read(in, input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure{std::string("cannot read: ") + std::strerror(errno)};
    if (n == 0) break;
    any_input = true;
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(n);
    if (Status inflated = InflateInput(z, output, member_ended, out); !inflated.ok()) {
      return inflated;
    }
  }
  if (!any_input) return Failure{"the gzip file is empty"};
  // Input ran out inside a member, before its trailer was read.
  if (!member_ended) return Failure{"the gzip stream is cut short"};
  return {};
}

}  // namespace

Status GzipFile(const std::filesystem::path& source, const std::filesystem::path& target) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return Errno("cannot open", source);
  const std::filesystem::path temporary = TemporaryBeside(target);
  gzFile gz = gzopen(temporary.c_str(), "wb");
  if (gz == nullptr) return Errno("cannot create", temporary);
  std::array<uint8_t, kBlock> block;
  Status written;
  for (;;) {
    const ssize_t n = ::read(in.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      written = Errno("cannot read", source);
      break;
    }
    if (n == 0) break;
    if (gzwrite(gz, block.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
      int code = 0;
      // The message is copied now because gzclose frees the handle that owns it.
      written = Failure{"gzip write failed for " + temporary.string() + ": " + gzerror(gz, &code)};
      break;
    }
  }
  // gzclose comes first in the condition so it runs after a failure too, while the earlier error
  // is kept. It also flushes the remaining compressed data, so it must precede the rename.
  if (gzclose(gz) != Z_OK && written.ok()) written = Failure{"cannot finish " + temporary.string()};
  return Finish(std::move(written), temporary, target);
}

Status GunzipFile(const std::filesystem::path& source, const std::filesystem::path& target) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return Errno("cannot open", source);
  const std::filesystem::path temporary = TemporaryBeside(target);
  UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640));
  if (!out) return Errno("cannot create", temporary);
  Status written = InflateStream(in.get(), out.get());
  // Closing comes before the success test for the same reason: the descriptor is closed either
  // way, and the first error wins.
  if (!CloseWritten(std::move(out)) && written.ok()) written = Errno("cannot close", temporary);
  return Finish(std::move(written), temporary, target);
}

Result<std::filesystem::path> CachedGzip(const std::filesystem::path& source,
                                         const std::filesystem::path& cache) {
  struct stat plain {};
  if (::stat(source.c_str(), &plain) != 0) return Errno("cannot read the times of", source);
  const std::filesystem::path copy = cache / (source.filename().string() + ".gz");
  struct stat cached {};
  // Times must be equal to the nanosecond, not merely newer, so a source replaced by an older file
  // is compressed again.
  if (::stat(copy.c_str(), &cached) == 0 && cached.st_mtim.tv_sec == plain.st_mtim.tv_sec &&
      cached.st_mtim.tv_nsec == plain.st_mtim.tv_nsec) {
    return copy;
  }
  // A cache folder that cannot be made shows as the copy that cannot be created.
  std::error_code ec;
  std::filesystem::create_directories(cache, ec);
  if (Status zipped = GzipFile(source, copy); !zipped.ok()) return Failure{zipped.reason()};
  // The copy carries the source's time: that is how it is known to be current.
  const timespec times[2] = {plain.st_atim, plain.st_mtim};
  if (::utimensat(AT_FDCWD, copy.c_str(), times, 0) != 0) {
    return Errno("cannot set the time of", copy);
  }
  return copy;
}

Status SetModificationTime(const std::filesystem::path& path, int64_t seconds) {
  // The order is access time, then modification time, both with zero nanoseconds.
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return Errno("cannot set the time of", path);
  return {};
}

}  // namespace veltra
