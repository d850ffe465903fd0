/*
 * Turns file records into rows of display text. Each list has its own filter and its own choice of
 * status index, and RowOf does the formatting they share. The overloads that take Transfers work
 * on a copy of the records.
 */
#include "transfer/file_list_rows.h"

#include <cstdio>
#include <ctime>

namespace veltra {
namespace {

constexpr int64_t kStationZoneSeconds = 8 * 3600;

FileListRow RowOf(const FileRecord& record, int text_index) {
  return FileListRow{record.name, record.size, ListDateText(record.date), std::string(DisplayIndexText(text_index))};
}

}  // namespace

std::string ListDateText(int64_t seconds) {
  // With the zone added first, the UTC split yields station time without consulting TZ: 1700000000
  // + 28800 reads as 2023-11-15 06:13.
  const time_t shifted = static_cast<time_t>(seconds + kStationZoneSeconds);
  tm t{};
  // A year too large for tm makes gmtime_r fail; the row then has an empty date.
  if (gmtime_r(&shifted, &t) == nullptr) return "";
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min);
  return text;
}

std::vector<FileListRow> ReceiveListRows(const std::vector<FileRecord>& records) {
  std::vector<FileListRow> rows;
  for (const FileRecord& record : records) {
    if (IsReceiveListRecord(record)) rows.push_back(RowOf(record, DisplayIndex(record)));
  }
  return rows;
}

std::vector<FileListRow> SendListRows(const std::vector<FileRecord>& records) {
  std::vector<FileListRow> rows;
  for (const FileRecord& record : records) {
    // An upload without FF_STATION appears in neither list.
    if (IsSendListRecord(record)) rows.push_back(RowOf(record, static_cast<int>(record.status)));
  }
  return rows;
}

std::vector<FileListRow> ReceiveListRows(Transfers& transfers) { return ReceiveListRows(transfers.CopyFileRecords()); }

std::vector<FileListRow> SendListRows(Transfers& transfers) { return SendListRows(transfers.CopyFileRecords()); }

}  // namespace veltra
