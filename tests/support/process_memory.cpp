#include "tests/support/process_memory.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cinttypes>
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

void Search(const std::string& bytes, const Region& region, const std::vector<Needle>& needles,
            std::vector<MemoryHit>& hits) {
  for (const Needle& needle : needles) {
    for (size_t at = bytes.find(needle.bytes); at != std::string::npos; at = bytes.find(needle.bytes, at + 1)) {
      hits.push_back({needle.name, region.line, at});
    }
  }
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
      std::string bytes(region.end - region.start, '\0');
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t got =
            pread(mem.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(region.start + done));
        if (got <= 0) break;
        done += static_cast<size_t>(got);
      }
      if (done == 0) continue;
      bytes.resize(done);
      ++read_regions;
      Search(bytes, region, needles, *hits);
    }
    if (read_regions == 0) hits.reset();
  }
  kill(pid, SIGCONT);
  return hits;
}

}  // namespace veltra::test
