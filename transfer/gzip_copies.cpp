#include "transfer/gzip_copies.h"

#include "transfer/file_dir_entry.h"
#include "transfer/send_folder.h"

namespace veltra {
namespace {

constexpr const char* kRemoveFailed = "删除临时压缩文件%s失败!";

// The copy at path (named name in gz/) of a send-folder file that is still
// the version it was made of.
std::optional<GzipCopy> PendingCopy(FileSystem& fs, const std::string& send_folder, const std::string& path,
                                    std::string_view name) {
  const std::optional<FileInfo> copy = fs.StatEntry(path);
  if (!copy || !copy->is_regular) return std::nullopt;
  const std::optional<std::string> source =
      FindFileIgnoringCase(fs, send_folder, name.substr(0, name.size() - kGzipSuffix.size()));
  if (!source) return std::nullopt;
  const std::optional<FileInfo> file = fs.Stat(send_folder + *source);
  if (!file || !file->is_regular || file->mtime != copy->mtime) return std::nullopt;
  return GzipCopy{*source, copy->mtime};
}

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

LeftoverGzipCopies SettleLeftoverGzipCopies(FileSystem& fs, Logger& log, const std::string& send_folder) {
  LeftoverGzipCopies found;
  if (send_folder.empty()) return found;
  const std::string folder = send_folder + std::string(kGzipFolder);
  const std::optional<std::vector<std::string>> names = fs.ListFiles(folder);
  if (!names) return found;
  for (const std::string& name : *names) {
    // A name that is only the suffix is no copy of a file.
    if (name.size() <= kGzipSuffix.size() || !name.ends_with(kGzipSuffix)) continue;
    const std::string path = folder + name;
    if (std::optional<GzipCopy> pending = PendingCopy(fs, send_folder, path, name)) {
      found.kept[path] = std::move(*pending);
    } else if (fs.Remove(path)) {
      ++found.removed;
    } else {
      log.Log(kRemoveFailed, path.c_str());
    }
  }
  return found;
}

}  // namespace veltra
