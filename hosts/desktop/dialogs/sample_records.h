#pragma once
// For the dialogs' tests and pictures: a record of a file listed by hand,
// appended to the transfers under their lock with the next id.

#include <cstdint>
#include <string>

#include "transfer/file_record.h"
#include "transfer/transfers.h"

namespace veltra::desktop {

inline void AppendSampleRecord(Transfers& transfers, std::string name, FileFlags flags, FileStatus status,
                               uint32_t size, int32_t date) EXCLUDES(transfers.lock) {
  FileRecord record;
  record.name = std::move(name);
  record.flags = flags;
  record.status = status;
  record.size = size;
  record.date = date;
  MutexLock hold(transfers.lock);
  record.id = static_cast<uint16_t>(transfers.files.size() + 1);
  transfers.files.Append(record);
}

}  // namespace veltra::desktop
