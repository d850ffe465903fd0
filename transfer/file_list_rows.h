#pragma once
// The rows of the two file lists as the operator sees them: the files coming
// down from the master and the station's own uploads, each with its size,
// date and status text. Copied under the transfer lock, so a caller can show
// or send them without holding it.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/thread_annotations.h"
#include "transfer/transfers.h"

namespace veltra {

struct FileListRow {
  std::string name;    // UTF-8
  uint32_t size = 0;   // bytes
  std::string date;    // "yyyy-mm-dd HH:MM" in the station's zone
  std::string status;  // the list's display text
};

// Every record without FF_UPLOAD, in list order.
std::vector<FileListRow> ReceiveListRows(const std::vector<FileRecord>& records);
std::vector<FileListRow> ReceiveListRows(Transfers& transfers) EXCLUDES(transfers.lock);
// Every record with both FF_UPLOAD and FF_STATION, in list order; the status
// text is the one the record's status indexes.
std::vector<FileListRow> SendListRows(const std::vector<FileRecord>& records);
std::vector<FileListRow> SendListRows(Transfers& transfers) EXCLUDES(transfers.lock);

// A listed date (seconds since 1970) as the lists write it, in the station's
// zone (UTC+8) whatever the process's zone.
std::string ListDateText(int64_t seconds);

}  // namespace veltra
