#pragma once
// One known file of the current connection: a file the master offers for
// download or one of the station's items that travel up to the master, with
// its status and the text the file lists show for it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "transfer/file_dir_entry.h"

namespace veltra {

// FileRecord::status. An upload item's status is also the index of the text
// its list shows, so the values are fixed.
enum class FileStatus : int16_t {
  Need = 0,          // download: not (completely) here; to be requested
  Receiving = 1,     // download: the master has begun sending it
  Received = 2,      // download: the file is in the receive folder
  Requested = 3,     // download: requested, waiting for the master's begin
  Uploaded = 4,      // upload: the master holds it complete
  Uploading = 5,     // upload: data being sent, or the master checks it
  UploadFailed = 6,  // upload: a data packet failed; apply again
  Missing = 7,       // upload: missing or changed when the master asked
  Later = 8,         // upload: the master asks for it later
  Stopped = 9,       // upload: the master interrupted it at its deadline
  Refused = 10,      // download: the station's settings refuse it
};

inline constexpr int kDisplayTextCount = 12;

struct FileRecord {
  std::string name;      // UTF-8; as a GBK text at most 63 bytes
  FileFlags flags;
  uint16_t id = 0;       // the master's file id
  uint32_t size = 0;     // bytes
  uint32_t gzip_size = 0;
  int32_t date = 0;      // modification time listed by the master (0 for "#LOG#")
  FileStatus status = FileStatus::Need;
  uint8_t attributes = 0;  // FA_OPEN
  std::string wire_name;  // the name as the master spelt it, GBK, for the packets naming it
  size_t position = 0;   // place in list order; set by FileList
  // Receives of the file that failed in a row, and when it may be asked for
  // again (monotonic microseconds). A listing that changes the file, or a new
  // connection, starts the count afresh.
  uint32_t failed_receives = 0;
  uint64_t retry_due_us = 0;
  // Listed while the end of a file of its name was under way: it is
  // settled from the receive folder, and fetched, once that has come back.
  bool awaits_settle = false;
};

// Index into the display texts, by the rules of the download and upload lists.
int DisplayIndex(const FileRecord& record);
// The text of a display index; empty for an index out of range.
std::string_view DisplayIndexText(int index);

// Which list of the dialogs shows the record.
bool IsReceiveListRecord(const FileRecord& record);  // no FF_UPLOAD
bool IsSendListRecord(const FileRecord& record);     // FF_UPLOAD and FF_STATION

}  // namespace veltra
