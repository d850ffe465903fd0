// Small helpers for scripts/bench.sh, where the shell alone is too slow or
// too coarse:
//
//   veltra-bench-tool mixed SIZE FILE
//       writes SIZE bytes of test data: 64 KiB blocks of fund transaction
//       text and of random bytes in turn, so that about half of the file
//       compresses well and half not at all (the same bytes every run)
//   veltra-bench-tool wait-size FILE SIZE SECONDS
//       polls FILE every millisecond until it holds SIZE bytes and prints the
//       wall-clock time it was first seen so (seconds since 1970, the clock of
//       bash's EPOCHREALTIME); exit 1 when SECONDS pass first
//   veltra-bench-tool many COUNT SIZE DIR
//       writes COUNT files of SIZE bytes of test data into DIR, named
//       F00001.DAT and up, each different
//   veltra-bench-tool stamp
//       copies standard input to standard output, each line prefixed with the
//       wall-clock time it was read (as above) and a space; where a shell loop
//       reading a pipe byte by byte would fall behind a fast writer
//   veltra-bench-tool untar-synced DIR
//       unpacks the plain files of a tar stream on standard input into DIR as
//       tar -x does (its bytes, then its modification time), and puts each on
//       the disk before the next: an fsync of the file, then of DIR. The
//       baseline with the durability a station owes each file it confirms
//   veltra-bench-tool text SIZE FILE
//       writes SIZE bytes of fund transaction text alone (it compresses well:
//       the file a gzip transfer is for)
//   veltra-bench-tool probe SOCKET INTERVAL_MS OUT
//       asks the station's control socket for its status every INTERVAL_MS
//       (the request `veltra-stationd ctl status` sends, without starting a
//       process each time) and appends each answer's time in milliseconds to
//       OUT, one a line, until SIGTERM or SIGINT; a station not yet there is
//       asked again at the next turn, and counted only once it answers
//   veltra-bench-tool pki DIR
//       makes a CA (DIR/ca.pem) and a server certificate signed by it
//       (DIR/server.pem, its key DIR/server.key, mode 600) naming every
//       address a bench master may take: bench-master, 127.0.0.200 to
//       127.0.0.250 and the delay line's far end 10.77.0.2; valid for two days
//
// Exit status 2 for a wrong command line.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sample_text.h"
#include "tests/support/test_pki.h"

namespace {

constexpr size_t kBlockSize = 64 * 1024;

bool ParseCount(const char* text, uint64_t& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return end != text && *end == '\0';
}

// Lines of a transaction file: dates, fund codes, kinds, amounts, accounts.
void AppendTextBlock(std::mt19937& random, std::string& out) {
  veltra::test::AppendTransactionLines(random, out, out.size() + kBlockSize);
}

void AppendRandomBlock(std::mt19937& random, std::string& out) {
  for (size_t i = 0; i < kBlockSize; i += 4) {
    const auto word = static_cast<uint32_t>(random());
    out.append(reinterpret_cast<const char*>(&word), 4);
  }
}

// text_only: every block text (a file that compresses well).
int WriteMixed(uint64_t size, const char* path, bool text_only = false) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::perror(path);
    return 1;
  }
  std::mt19937 random(20070816);
  std::string block;
  bool ok = true;
  for (uint64_t written = 0, n = 0; ok && written < size; ++n) {
    block.clear();
    if (text_only || n % 2 == 0) {
      AppendTextBlock(random, block);
    } else {
      AppendRandomBlock(random, block);
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(block.size(), size - written));
    ok = std::fwrite(block.data(), 1, take, file) == take;
    written += take;
  }
  if (std::fclose(file) != 0) ok = false;
  if (!ok) std::perror(path);
  return ok ? 0 : 1;
}

double WallSeconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

int WaitForSize(const char* path, uint64_t size, uint64_t seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat status {};
    if (::stat(path, &status) == 0 && static_cast<uint64_t>(status.st_size) >= size) {
      std::printf("%.6f\n", WallSeconds());
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::fprintf(stderr, "%s did not reach %llu bytes in %llu s\n", path, static_cast<unsigned long long>(size),
               static_cast<unsigned long long>(seconds));
  return 1;
}

int WriteMany(uint64_t count, uint64_t size, const std::string& dir) {
  std::mt19937 random(20070816);
  std::string block;
  for (uint64_t i = 1; i <= count; ++i) {
    block.clear();
    AppendTextBlock(random, block);
    block.resize(static_cast<size_t>(std::min<uint64_t>(size, block.size())));
    char name[32];
    std::snprintf(name, sizeof name, "/F%05llu.DAT", static_cast<unsigned long long>(i));
    const std::string path = dir + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const bool ok = file != nullptr && std::fwrite(block.data(), 1, block.size(), file) == block.size();
    if (file == nullptr || std::fclose(file) != 0 || !ok) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}

int StampLines() {
  std::string pending;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const double now = WallSeconds();
    pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    std::string out;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%.6f ", now);
      out += stamp;
      out.append(pending, start, end + 1 - start);
    }
    pending.erase(0, start);
    // Unbuffered: the script greps the file while the station runs.
    for (size_t done = 0; done < out.size();) {
      const ssize_t w = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return 1;
      done += static_cast<size_t>(w);
    }
  }
  if (!pending.empty()) std::printf("%.6f %s\n", WallSeconds(), pending.c_str());
  return 0;
}

// One 512-byte ustar header: the name (with its prefix), size and type.
struct TarEntry {
  std::string name;
  uint64_t size = 0;
  char type = '0';
};

bool ReadFull(int fd, char* out, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::read(fd, out + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

uint64_t TarNumber(const char* field, size_t length) {
  uint64_t value = 0;
  for (size_t i = 0; i < length && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + static_cast<uint64_t>(field[i] - '0');
  return value;
}

// False at the end of the archive (a zero block) or of the input.
bool ReadTarHeader(char (&block)[512], TarEntry& entry, int64_t& mtime) {
  if (!ReadFull(STDIN_FILENO, block, sizeof block) || block[0] == '\0') return false;
  const std::string prefix(block + 345, strnlen(block + 345, 155));
  entry.name = std::string(block, strnlen(block, 100));
  if (!prefix.empty()) entry.name = prefix + '/' + entry.name;
  entry.size = TarNumber(block + 124, 12);
  mtime = static_cast<int64_t>(TarNumber(block + 136, 12));
  entry.type = block[156] == '\0' ? '0' : block[156];
  return true;
}

bool WriteFileSynced(int folder, const std::string& name, const std::string& bytes, int64_t mtime) {
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  timespec times[2] = {};
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(mtime);
  ok = ok && ::futimens(fd, times) == 0 && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok && ::fsync(folder) == 0;
}

int UntarSynced(const std::string& dir) {
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 1;
  char block[512];
  TarEntry entry;
  int64_t mtime = 0;
  std::string bytes;
  while (ReadTarHeader(block, entry, mtime)) {
    const uint64_t padded = (entry.size + 511) / 512 * 512;
    bytes.resize(padded);
    if (!ReadFull(STDIN_FILENO, bytes.data(), padded)) return 1;
    bytes.resize(entry.size);
    if (entry.type != '0') continue;  // the "./" folder entry and anything but plain files
    std::string name = entry.name;
    if (name.rfind("./", 0) == 0) name.erase(0, 2);
    if (name.empty() || name.find('/') != std::string::npos) continue;
    if (!WriteFileSynced(folder, name, bytes, mtime)) {
      std::fprintf(stderr, "untar-synced: %s: %s\n", name.c_str(), std::strerror(errno));
      return 1;
    }
  }
  ::close(folder);
  return 0;
}

// The test support's certificate maker reports a failure by throwing.
int MakePki(const std::string& dir) try {
  veltra::test::CertOptions server;
  server.subject = veltra::test::Subject("bench-master");
  server.not_after = 2 * 86400;
  server.subject_alt_name = "DNS:bench-master,IP:10.77.0.2";
  for (int n = 200; n <= 250; ++n) server.subject_alt_name += ",IP:127.0.0." + std::to_string(n);
  const veltra::test::TestCert ca = veltra::test::MakeSelfSigned(veltra::test::CaOptions("Veltra Bench CA"));
  const veltra::test::TestCert leaf = veltra::test::Issue(server, ca);
  veltra::test::WritePem(dir + "/ca.pem", {ca.cert.get()});
  veltra::test::WritePem(dir + "/server.pem", {leaf.cert.get()});
  veltra::test::WriteKeyPem(dir + "/server.key", leaf.key.get());
  return ::chmod((dir + "/server.key").c_str(), 0600) == 0 ? 0 : 1;
} catch (const std::exception& error) {
  std::fprintf(stderr, "pki: %s\n", error.what());
  return 1;
}

volatile sig_atomic_t probe_ending = 0;
void EndProbe(int) { probe_ending = 1; }

// One status request: milliseconds until the whole answer, or a negative
// number when the station did not answer.
double AskStatus(const sockaddr_un& address) {
  const auto begin = std::chrono::steady_clock::now();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  bool answered = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, "status\n", 7, MSG_NOSIGNAL) == 7) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answered = true;
  }
  ::close(fd);
  if (!answered) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

int Probe(const std::string& socket_path, uint64_t interval_ms, const char* out_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) return 2;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size());
  struct sigaction ending {};
  ending.sa_handler = EndProbe;
  ::sigaction(SIGTERM, &ending, nullptr);
  ::sigaction(SIGINT, &ending, nullptr);
  FILE* out = std::fopen(out_path, "a");
  if (out == nullptr) return 1;
  auto next = std::chrono::steady_clock::now();
  while (probe_ending == 0) {
    const double ms = AskStatus(address);
    if (ms >= 0) {
      std::fprintf(out, "%.3f\n", ms);
      std::fflush(out);
    }
    next += std::chrono::milliseconds(interval_ms);
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;  // a slow answer delays the next, never crowds them
    std::this_thread::sleep_until(next);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: veltra-bench-tool mixed SIZE FILE\n"
               "       veltra-bench-tool wait-size FILE SIZE SECONDS\n"
               "       veltra-bench-tool many COUNT SIZE DIR\n"
               "       veltra-bench-tool stamp\n"
               "       veltra-bench-tool untar-synced DIR\n"
               "       veltra-bench-tool text SIZE FILE\n"
               "       veltra-bench-tool probe SOCKET INTERVAL_MS OUT\n"
               "       veltra-bench-tool pki DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  uint64_t size = 0;
  uint64_t seconds = 0;
  if (args.size() == 3 && args[0] == "mixed" && ParseCount(argv[2], size)) return WriteMixed(size, argv[3]);
  if (args.size() == 4 && args[0] == "wait-size" && ParseCount(argv[3], size) && ParseCount(argv[4], seconds)) {
    return WaitForSize(argv[2], size, seconds);
  }
  uint64_t count = 0;
  if (args.size() == 4 && args[0] == "many" && ParseCount(argv[2], count) && ParseCount(argv[3], size)) {
    return WriteMany(count, size, args[3]);
  }
  if (args.size() == 1 && args[0] == "stamp") return StampLines();
  if (args.size() == 2 && args[0] == "untar-synced") return UntarSynced(args[1]);
  if (args.size() == 2 && args[0] == "pki") return MakePki(args[1]);
  if (args.size() == 3 && args[0] == "text" && ParseCount(argv[2], size)) return WriteMixed(size, argv[3], true);
  uint64_t interval = 0;
  if (args.size() == 4 && args[0] == "probe" && ParseCount(argv[3], interval)) return Probe(args[1], interval, argv[4]);
  return Usage();
}
