/*
 * Gives out ids per station in order of first asking, under one lock, so a key asked for again
 * gets its earlier id.
 */
#include "tools/master/file_ids.h"

namespace veltra {
namespace {

constexpr uint32_t kLastId = 0xFFFE;

}  // namespace

uint16_t FileIdRegistry::IdFor(std::string_view station, std::string_view key) {
  MutexLock lock(lock_);
  auto at = stations_.find(station);
  if (at == stations_.end()) at = stations_.emplace(std::string(station), StationIds{}).first;
  StationIds& ids = at->second;
  if (const auto known = ids.ids.find(key); known != ids.ids.end()) return known->second;
  // The counter is wider than an id, so it can stand at 0xFFFF without wrapping.
  if (ids.next > kLastId) return 0;
  const auto id = static_cast<uint16_t>(ids.next++);
  ids.ids.emplace(std::string(key), id);
  return id;
}

}  // namespace veltra
