#pragma once
// What a station's outbox offers: every plain file of the folder except the
// hidden ones (a leading '.', the manifest among them), with its flags from
// the manifest, its size and modification time, its name in GBK and its id.
// FF_GZIP files are served from a gzip copy in the cache folder, made here.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/master/status.h"
#include "transfer/file_dir_entry.h"

namespace veltra {

struct OfferedFile {
  std::string name;              // UTF-8, as on disk
  FileDirEntry entry;            // as listed: GBK name, flags, id, sizes, date
  std::filesystem::path source;  // the bytes that travel: the file or its gzip copy
};

struct OutboxListing {
  std::vector<OfferedFile> files;       // sorted by name
  std::vector<std::string> complaints;  // files left out and why, manifest lines not understood
};

// The id of a file key (FileIdRegistry::IdFor for the station).
using IdSource = std::function<uint16_t(std::string_view key)>;

OutboxListing ScanOutbox(const std::filesystem::path& outbox, const std::filesystem::path& cache,
                         const IdSource& ids);

// Names, sizes and times of everything in the folder, hidden files included:
// it changes whenever a listing would.
std::string OutboxSignature(const std::filesystem::path& outbox);

// The entry of a file the master offers: name in GBK (nothing when it has no
// GBK form or is longer than 63 bytes there) and its date; sizes and flags
// are left to the caller.
Status FillNameAndDate(std::string_view utf8_name, int64_t mtime, FileDirEntry& entry);

}  // namespace veltra
