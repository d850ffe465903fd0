#pragma once
// The gzip copies in the send folder's gz/ subfolder are the station's own
// temporary files: each is made for an application and stays while the
// master may still ask for its bytes, that is until the master holds the
// file or has given that version up, across a restart too. None is removed
// while an upload reads it, and the send-folder file itself is never touched.
//
// Every function here that takes the records runs under the transfer lock.

#include <cstddef>
#include <map>
#include <string>

#include "log/logger.h"
#include "transfer/file_list.h"
#include "platform/file_system.h"
#include "transfer/transfers.h"

namespace veltra {

// What the current connection knows of a copy.
enum class GzipCopyUse {
  Needed,    // it is being read or may be asked for
  Unneeded,  // the master holds this version, or gave it up
  Unknown,   // no record of this version (not listed yet, or listed on an earlier connection)
};

// A copy the master asks for that is gone: the station removes its copies
// when it ends and when it starts, and the master may ask for an upload
// applied for before. It is made again from its source, when that is still
// the version applied for (zlib makes the same bytes of the same file).
struct MissingGzipCopy {
  std::string name;       // the item's name, as the master lists it
  std::string path;       // where the answer to the request reads the copy
  int64_t date = 0;       // the source's time, size and the copy's size the application carried
  int64_t size = 0;
  int64_t gzip_size = 0;
};

// path: the copy's path, as the upload of it names its source.
GzipCopyUse UseOfGzipCopy(FileList& files, const UploadState& upload, const std::string& path, const GzipCopy& copy);

// Removes the copy when it is still the one made for copy.date: a copy
// stamped otherwise belongs to another application or is being written.
void RemoveGzipCopy(FileSystem& fs, Logger& log, const std::string& path, const GzipCopy& copy);

// What a run finds in the send folder's gz/ subfolder before its first
// connection: the copies of files whose upload an earlier run left pending
// (it was stopped or killed before the master confirmed them) are kept, by
// path, when their send-folder file is still the version the copy was made
// of (the copy carries its time); their files are applied for anew. Every
// other copy (its ".gz" files) goes: nothing else there, and nothing of the
// send folder itself, is touched.
struct LeftoverGzipCopies {
  std::map<std::string, GzipCopy> kept;
  size_t removed = 0;
};
[[nodiscard]] LeftoverGzipCopies SettleLeftoverGzipCopies(FileSystem& fs, Logger& log, const std::string& send_folder);

}  // namespace veltra
