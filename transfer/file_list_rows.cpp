#include "transfer/file_list_rows.h"

#include <cstdio>
#include <ctime>

namespace veltra {
namespace {

FileListRow RowOf(const FileRecord& record, int text_index) {
  return FileListRow{record.name, record.size, ListDateText(record.date), std::string(DisplayIndexText(text_index))};
}

}  // namespace

std::string ListDateText(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return "";
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return text;
}

std::vector<FileListRow> ReceiveListRows(Transfers& transfers) {
  std::vector<FileListRow> rows;
  MutexLock hold(transfers.lock);
  for (const FileRecord& record : transfers.files) {
    if (IsReceiveListRecord(record)) rows.push_back(RowOf(record, DisplayIndex(record)));
  }
  return rows;
}

std::vector<FileListRow> SendListRows(Transfers& transfers) {
  std::vector<FileListRow> rows;
  MutexLock hold(transfers.lock);
  for (const FileRecord& record : transfers.files) {
    if (IsSendListRecord(record)) rows.push_back(RowOf(record, static_cast<int>(record.status)));
  }
  return rows;
}

}  // namespace veltra
