#pragma once
// Looking for bytes in another process's memory, through /proc/PID/maps and
// /proc/PID/mem (the caller may trace the process: its parent, or root).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace veltra::test {

struct MemoryHit {
  std::string needle_name;
  std::string region;  // the maps line of the region
  size_t offset = 0;   // in the region
};

struct Needle {
  std::string name;
  std::string bytes;
};

// Every place in the process's readable memory that holds one of the needles,
// or nothing when the memory could not be read at all. The process is
// stopped (SIGSTOP) while it is read and continued afterwards, so that no
// thread moves a copy from an unread region to a read one.
std::optional<std::vector<MemoryHit>> FindInProcessMemory(pid_t pid, const std::vector<Needle>& needles,
                                                          std::chrono::milliseconds stop_limit);

// The paths of the files mapped into the process (its maps lines' last
// field), each once; empty when the process is gone.
std::vector<std::string> MappedFiles(pid_t pid);

}  // namespace veltra::test
