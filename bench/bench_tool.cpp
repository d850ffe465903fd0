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
//
// Exit status 2 for a wrong command line.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBlockSize = 64 * 1024;

bool ParseCount(const char* text, uint64_t& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return end != text && *end == '\0';
}

// Lines of a transaction file: dates, fund codes, kinds, amounts, accounts.
void AppendTextBlock(std::mt19937& random, std::string& out) {
  static const char* const kKinds[] = {"申购", "赎回", "认购", "分红", "转换"};
  const size_t end = out.size() + kBlockSize;
  while (out.size() < end) {
    char line[160];
    std::snprintf(line, sizeof line, "2007%04u|%06u|%s|%012u.%02u|A%04u|%010u|0\r\n",
                  static_cast<unsigned>(random() % 1231), static_cast<unsigned>(random() % 1000),
                  kKinds[random() % 5], static_cast<unsigned>(random() % 10000000),
                  static_cast<unsigned>(random() % 100), static_cast<unsigned>(random() % 10000),
                  static_cast<unsigned>(random()));
    out += line;
  }
  out.resize(end);
}

void AppendRandomBlock(std::mt19937& random, std::string& out) {
  for (size_t i = 0; i < kBlockSize; i += 4) {
    const auto word = static_cast<uint32_t>(random());
    out.append(reinterpret_cast<const char*>(&word), 4);
  }
}

int WriteMixed(uint64_t size, const char* path) {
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
    if (n % 2 == 0) {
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

int WaitForSize(const char* path, uint64_t size, uint64_t seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat status {};
    if (::stat(path, &status) == 0 && static_cast<uint64_t>(status.st_size) >= size) {
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      std::printf("%.6f\n", std::chrono::duration<double>(now).count());
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::fprintf(stderr, "%s did not reach %llu bytes in %llu s\n", path, static_cast<unsigned long long>(size),
               static_cast<unsigned long long>(seconds));
  return 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: veltra-bench-tool mixed SIZE FILE\n"
               "       veltra-bench-tool wait-size FILE SIZE SECONDS\n");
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
  return Usage();
}
