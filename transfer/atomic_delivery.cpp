// Atomic delivery (AtomicDelivery=1): a download is written to a hidden
// temporary copy in the receive folder and appears under its own name only
// when it is whole, synced and (a gzip transfer) unpacked and checked, in one
// rename. A program watching the folder never sees half a file, nor a
// resumed file twice. Every gzip transfer goes this way whatever the setting.

#include "transfer/file_receiver.h"

namespace veltra {
namespace {

constexpr const char* kRenameFailed = "文件%s接收失败：临时文件%s不能改名为%s，错误码 %d";

}  // namespace

bool StampedAsListed(int64_t mtime, int32_t date) {
  return mtime == static_cast<int64_t>(date) || mtime == static_cast<int64_t>(date) + kBeginStampOffset;
}

AtomicCopyPlan PlanAtomicCopy(const std::optional<FileInfo>& final_copy, const std::optional<FileInfo>& temp,
                              int32_t date) {
  AtomicCopyPlan plan;
  if (final_copy && !StampedAsListed(final_copy->mtime, date)) {
    // The rules of a copy under the file's name: newer by more than two
    // seconds is left alone, anything else that is not the listed version
    // goes. A copy stamped as the listed version stays until the rename
    // replaces it: it is never resumed, since its name must only ever hold
    // a whole file.
    if (static_cast<int64_t>(date) < final_copy->mtime - 2) {
      plan.copy = LocalCopy::Newer();
      return plan;
    }
    plan.remove_final = true;
  }
  if (!temp) return plan;
  if (temp->is_regular && temp->links == 1 && StampedAsListed(temp->mtime, date)) {
    plan.copy = LocalCopy::ResumeFrom(temp->size);
  } else {
    // The station's own copy of another version, or something planted: never
    // kept, whatever its date.
    plan.remove_temp = true;
  }
  return plan;
}

std::string FileReceiver::TempPath(const FileRecord& record, bool gzip) const {
  return ReceiveFolder() + TempCopyName(record.name, gzip);
}

std::string FileReceiver::UnpackPath(const FileRecord& record) const { return TempPath(record, false); }

LocalCopy FileReceiver::ResumeTempCopy(const FileRecord& record) {
  const bool gzip = record.flags.Has(FF_GZIP);
  const std::string final_path = PlainPath(record.name);
  const std::string temp = TempPath(record, gzip);
  const AtomicCopyPlan plan =
      PlanAtomicCopy(gzip ? std::nullopt : fs_.Stat(final_path), fs_.StatEntry(temp), record.date);
  if (plan.remove_final && !RemoveOrReport(final_path)) return LocalCopy::OldNotDeleted();
  if (plan.remove_temp && !RemoveOrReport(temp)) return LocalCopy::OldNotDeleted();
  return plan.copy;
}

bool FileReceiver::RemoveOrReport(const std::string& path) {
  if (fs_.Remove(path)) return true;
  log_.Log("收到新文件%s，删除旧文件失败，请手工删除之！", path.c_str());
  return false;
}

// A copy that cannot take its name is whole: it is kept, and the next
// connection's listing tries again (a plain copy resumes from its whole
// length, a gzip copy is unpacked again); it is not requested again on this
// connection, which would only fail the same way (the caller clears
// FF_AUTO).
bool FileReceiver::DeliverTempCopy(const FileRecord& record, const std::string& temp) {
  const std::string final_path = PlainPath(record.name);
  const int error = fs_.Rename(temp, final_path);
  if (error == 0) return true;
  log_.Log(kRenameFailed, record.name.c_str(), temp.c_str(), final_path.c_str(), error);
  // Of a gzip transfer the unpacked copy goes; the gzip copy stays to be
  // unpacked again.
  if (record.flags.Has(FF_GZIP)) fs_.Remove(temp);
  return false;
}

// A whole file under its name decides first: copies of the record left from
// an earlier transfer are of no more use.
void FileReceiver::RemoveTempCopies(const FileRecord& record) {
  for (const bool gzip : {false, true}) {
    const std::string temp = TempPath(record, gzip);
    if (fs_.StatEntry(temp)) fs_.Remove(temp);
  }
}


}  // namespace veltra
