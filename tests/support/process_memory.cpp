#include "tests/support/process_memory.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string_view>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/unique_fd.h"

namespace veltra::test {
namespace {

struct Region {
  uint64_t start = 0;
  uint64_t end = 0;
  std::string line;
};

std::vector<Region> ReadableRegions(pid_t pid) {
  std::vector<Region> regions;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    Region region;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %4s", &region.start, &region.end, perms) != 3) continue;
    // The kernel's own pages cannot be read through mem.
    if (perms[0] != 'r' || line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos) {
      continue;
    }
    region.line = line;
    regions.push_back(region);
  }
  return regions;
}

// The process's state letter from /proc/PID/stat ('T' when stopped).
char StateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

bool StopAndWait(pid_t pid, std::chrono::milliseconds limit) {
  if (kill(pid, SIGSTOP) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (StateOf(pid) != 'T') {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Regions this large are a sanitizer's shadow memory, reserved but never
// written by the program itself.
constexpr uint64_t kLargestRegion = uint64_t{1} << 30;
constexpr size_t kChunk = size_t{1} << 20;

// Hits wholly inside the first `seen` bytes were found in the chunk before.
void Search(std::string_view bytes, size_t seen, uint64_t base, const Region& region,
            const std::vector<Needle>& needles, std::vector<MemoryHit>& hits) {
  for (const Needle& needle : needles) {
    for (size_t at = bytes.find(needle.bytes); at != std::string::npos; at = bytes.find(needle.bytes, at + 1)) {
      if (at + needle.bytes.size() > seen) hits.push_back({needle.name, region.line, static_cast<size_t>(base + at)});
    }
  }
}

// Reads the region a chunk at a time; chunks overlap by the longest needle
// less one byte, so a needle across a chunk's end is still found, once. False
// when nothing of the region could be read.
bool SearchRegion(int mem, const Region& region, const std::vector<Needle>& needles, std::vector<MemoryHit>& hits) {
  size_t overlap = 0;
  for (const Needle& needle : needles) overlap = std::max(overlap, needle.bytes.size());
  overlap = overlap > 0 ? overlap - 1 : 0;
  std::string chunk(kChunk + overlap, '\0');
  size_t carried = 0;  // bytes at the chunk's start kept from the previous read
  uint64_t at = region.start;
  bool any = false;
  while (at < region.end) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, region.end - at));
    const ssize_t got = pread(mem, chunk.data() + carried, want, static_cast<off_t>(at));
    if (got <= 0) break;
    any = true;
    const size_t filled = carried + static_cast<size_t>(got);
    Search(std::string_view(chunk.data(), filled), carried, at - carried - region.start, region, needles, hits);
    carried = std::min(overlap, filled);
    std::memmove(chunk.data(), chunk.data() + filled - carried, carried);
    at += static_cast<uint64_t>(got);
  }
  return any;
}

}  // namespace

std::optional<std::vector<MemoryHit>> FindInProcessMemory(pid_t pid, const std::vector<Needle>& needles,
                                                          std::chrono::milliseconds stop_limit) {
  if (!StopAndWait(pid, stop_limit)) return std::nullopt;
  const UniqueFd mem(open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  std::optional<std::vector<MemoryHit>> hits;
  if (mem) {
    hits.emplace();
    size_t read_regions = 0;
    for (const Region& region : ReadableRegions(pid)) {
      if (region.end - region.start > kLargestRegion) continue;
      if (SearchRegion(mem.get(), region, needles, *hits)) ++read_regions;
    }
    if (read_regions == 0) hits.reset();
  }
  kill(pid, SIGCONT);
  return hits;
}

std::vector<std::string> MappedFiles(pid_t pid) {
  std::vector<std::string> files;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t path = line.find('/');
    if (path == std::string::npos) continue;
    std::string file = line.substr(path);
    if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(std::move(file));
  }
  return files;
}

}  // namespace veltra::test
