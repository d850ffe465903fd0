#include "transfer/gzip_copies.h"

#include "transfer/file_dir_entry.h"
#include "transfer/send_folder.h"

namespace veltra {
namespace {

constexpr const char* kRemoveFailed = "删除临时压缩文件%s失败!";

}  // namespace

GzipCopyUse UseOfGzipCopy(FileList& files, const UploadState& upload, const std::string& path, const GzipCopy& copy) {
  // A request waiting for its answer, or a file still open after its upload
  // ended (the next chunk step closes it).
  if (upload.source_path == path && (upload.id != kNoUpload || upload.upload_file)) return GzipCopyUse::Needed;
  const FileRecord* record = files.FindRecordByName(copy.name);
  if (record == nullptr || !record->flags.Has(FF_GZIP) || record->date != copy.date) return GzipCopyUse::Unknown;
  switch (record->status) {
    case FileStatus::Uploaded:
    case FileStatus::Missing:
      return GzipCopyUse::Unneeded;
    default:
      // Listed, under way, waiting for the master's check, stopped or failed:
      // the master may ask for it again, from any offset.
      return GzipCopyUse::Needed;
  }
}

void RemoveGzipCopy(FileSystem& fs, Logger& log, const std::string& path, const GzipCopy& copy) {
  const std::optional<FileInfo> found = fs.Stat(path);
  if (!found || found->is_folder || found->mtime != copy.date) return;
  if (!fs.Remove(path)) log.Log(kRemoveFailed, path.c_str());
}

size_t RemoveAllGzipCopies(FileSystem& fs, Logger& log, const std::string& send_folder) {
  if (send_folder.empty()) return 0;
  const std::string folder = send_folder + std::string(kGzipFolder);
  const std::optional<std::vector<std::string>> names = fs.ListFiles(folder);
  if (!names) return 0;
  size_t removed = 0;
  for (const std::string& name : *names) {
    // A name that is only the suffix is no copy of a file.
    if (name.size() <= kGzipSuffix.size() || !name.ends_with(kGzipSuffix)) continue;
    if (fs.Remove(folder + name)) {
      ++removed;
    } else {
      log.Log(kRemoveFailed, (folder + name).c_str());
    }
  }
  return removed;
}

}  // namespace veltra
