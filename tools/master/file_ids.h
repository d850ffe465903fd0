#pragma once
// The ids the master gives the files it lists to a station. One id per file
// key ("outbox/NAME", an upload's name and version, "#LOG#", ...), the same
// for as long as the master runs, so a file keeps its id across listings and
// across the station's connections. Ids are 1 to 0xFFFE: 0xFFFF is the id of
// every application and of the station's old-file requests.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/mutex.h"

namespace veltra {

class FileIdRegistry {
 public:
  // The key's id for the station; 0 once the station's ids are used up.
  [[nodiscard]] uint16_t IdFor(std::string_view station, std::string_view key) EXCLUDES(lock_);

 private:
  struct StationIds {
    std::map<std::string, uint16_t, std::less<>> ids;
    uint32_t next = 1;
  };

  // A leaf: nothing is taken while it is held.
  Mutex lock_;
  std::map<std::string, StationIds, std::less<>> stations_ GUARDED_BY(lock_);
};

}  // namespace veltra
