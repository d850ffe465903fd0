#pragma once
// Every file known on the current connection, in the order in which the
// master announced them. The list has no fixed size; an index by id and by
// upper-cased name beside it keeps lookups and directory merges linear in
// the number of entries, with the same answers as a walk in list order.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "transfer/file_record.h"

namespace veltra {

// The name with ASCII letters in upper case (other bytes unchanged).
std::string AsciiUpper(std::string_view text);

class FileList {
 public:
  using iterator = std::deque<FileRecord>::iterator;
  using const_iterator = std::deque<FileRecord>::const_iterator;

  // Appends at the tail; the reference stays valid until Clear.
  FileRecord& Append(FileRecord record);
  // Changes a record's name; the only way to, so the index follows.
  void Rename(FileRecord& record, std::string name, std::string wire_name);
  void Clear();

  // The first record in list order with this id.
  FileRecord* FindRecordById(uint16_t id);
  // Among the records whose names are equal when both are upper-cased, the one
  // with the greatest date; of equal dates the one announced first.
  FileRecord* FindRecordByName(std::string_view name);

  // Where the search for the next file to request starts: no record before
  // it is due. The search moves it on; whatever may make an earlier record
  // due again (its status back to Need, a new listing of it) moves it back.
  // Appending leaves it, Clear rewinds it. This keeps the search linear in
  // the files over a whole run instead of quadratic.
  size_t request_scan_start() const { return request_scan_start_; }
  void SetRequestScanStart(size_t position) { request_scan_start_ = std::min(position, records_.size()); }
  void RewindRequestScan(const FileRecord& record) {
    request_scan_start_ = std::min(request_scan_start_, record.position);
  }
  void RewindRequestScanToStart() { request_scan_start_ = 0; }
  FileRecord& at(size_t position) { return records_[position]; }

  bool empty() const { return records_.empty(); }
  size_t size() const { return records_.size(); }
  iterator begin() { return records_.begin(); }
  iterator end() { return records_.end(); }
  const_iterator begin() const { return records_.begin(); }
  const_iterator end() const { return records_.end(); }

 private:
  void IndexName(const FileRecord& record);
  void UnindexName(const FileRecord& record);

  std::deque<FileRecord> records_;
  size_t request_scan_start_ = 0;
  // First position of each id.
  std::unordered_map<uint16_t, size_t> by_id_;
  // Positions of each upper-cased name, ascending.
  std::unordered_map<std::string, std::vector<size_t>> by_name_;
};

}  // namespace veltra
