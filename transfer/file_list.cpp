/*
 * Records live in a deque, and two hash maps lead from an id or an upper-cased name to positions
 * in it. No record is removed singly, so a position stays right until Clear empties the deque and
 * both maps together. Append and Rename keep the maps in step with the records.
 */
#include "transfer/file_list.h"

#include <algorithm>

namespace veltra {

std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

FileRecord& FileList::Append(FileRecord record) {
  record.position = records_.size();
  FileRecord& added = records_.emplace_back(std::move(record));
  // try_emplace leaves an existing entry alone, so an id announced twice keeps leading to its
  // earlier record.
  by_id_.try_emplace(added.id, added.position);
  IndexName(added);
  return added;
}

void FileList::Rename(FileRecord& record, std::string name, std::string wire_name) {
  // The old name must leave the index before it is overwritten, because UnindexName finds the
  // entry through record.name.
  UnindexName(record);
  record.name = std::move(name);
  record.wire_name = std::move(wire_name);
  IndexName(record);
}

void FileList::Clear() {
  records_.clear();
  request_scan_start_ = 0;
  by_id_.clear();
  by_name_.clear();
}

FileRecord* FileList::FindRecordById(uint16_t id) {
  const auto found = by_id_.find(id);
  return found == by_id_.end() ? nullptr : &records_[found->second];
}

FileRecord* FileList::FindRecordByName(std::string_view name) {
  const auto found = by_name_.find(AsciiUpper(name));
  if (found == by_name_.end()) return nullptr;
  FileRecord* best = nullptr;
  for (const size_t position : found->second) {  // ascending: list order
    FileRecord& record = records_[position];
    // Strictly greater, so ties keep the earlier record: dates 5, 9, 9 pick the second.
    if (best == nullptr || record.date > best->date) best = &record;
  }
  return best;
}

void FileList::IndexName(const FileRecord& record) {
  std::vector<size_t>& positions = by_name_[AsciiUpper(record.name)];
  // A renamed record can belong before others: position 1 put into {0, 4} gives {0, 1, 4}. The
  // binary search in UnindexName needs this order too.
  positions.insert(std::upper_bound(positions.begin(), positions.end(), record.position), record.position);
}

void FileList::UnindexName(const FileRecord& record) {
  const auto found = by_name_.find(AsciiUpper(record.name));
  if (found == by_name_.end()) return;
  std::vector<size_t>& positions = found->second;
  const auto at = std::lower_bound(positions.begin(), positions.end(), record.position);
  if (at != positions.end() && *at == record.position) positions.erase(at);
  if (positions.empty()) by_name_.erase(found);
}

}  // namespace veltra
