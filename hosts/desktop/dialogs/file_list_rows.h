#pragma once
// The rows of the receive and send lists, from a copy of the records: the
// name, the size in decimal, the listed date in the station's time (UTC+8)
// and the status text.

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/file_record.h"

namespace veltra::desktop {

struct FileListRow {
  std::string name;
  std::string size;
  std::string date;  // "%04d-%02d-%02d %02d:%02d"
  std::string status;
};

// The station's local time of a file date, whatever the process's zone.
std::string StationDateText(int64_t seconds);

// Records without FF_UPLOAD, with their display texts.
std::vector<FileListRow> ReceiveListRows(const std::vector<FileRecord>& records);
// Records with FF_UPLOAD and FF_STATION, with the text of their status.
std::vector<FileListRow> SendListRows(const std::vector<FileRecord>& records);

}  // namespace veltra::desktop
