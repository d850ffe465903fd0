/*
 * Turns files of the send folder into upload applications to the master. Names arrive by four
 * routes: the flag scan, the picked selection, typed names and resumed uploads. They mostly meet
 * in Apply, which checks the name and the file, compresses when the settings ask for it, and
 * sends. Lists shared between threads are swapped out under the transfer lock and worked through
 * after its release, since Apply takes that lock itself. Compression runs between two locked
 * stretches: the first checks the file, the second notes the gzip copy and sends. The master's
 * answer with its time windows is only logged.
 */
#include "transfer/upload_preparation.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

#include "text/gbk_text.h"
#include "link/wire_coding.h"
#include "transfer/file_dir_entry.h"
#include "transfer/file_names.h"
#include "transfer/file_record.h"
#include "transfer/gzip_compress.h"
#include "transfer/gzip_copies.h"
#include "transfer/send_folder.h"

namespace veltra {
namespace {

// A record carrying this date is skipped by CheckAgainstRecord, so it never stops an upload.
constexpr int64_t kNeverMatchingDate = -1;

// Uses localtime_r, which fills the caller's own buffer, because the scan may run while another
// thread converts a time; localtime shares one static buffer.
std::tm LocalTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

// The name as the application carries it: upper case, GBK, at most 63 bytes.
// Upper-casing comes before the conversion, since GBK's second bytes may be
// ASCII letters.
std::optional<std::string> ApplicationName(std::string_view name) {
  // A name with a character that GBK cannot hold gives nothing here, and the callers report it
  // with the same message as a name that is too long.
  std::optional<std::string> gbk = Utf8ToGbk(AsciiUpper(name));
  if (!gbk || gbk->empty() || gbk->size() >= kFileNameField) return std::nullopt;
  return gbk;
}

constexpr const char* kTempCopyUpload = "文件%s是小站接收用的临时文件，不能上传";
constexpr const char* kNotAFile = "文件%s不是普通文件(管道、设备或套接字)，不能上传";

// Guards the narrowing to the 32-bit fields of an application: 4294967295 bytes still fit,
// 4294967296 would wrap to 0.
bool FitsWire(int64_t value) { return value >= 0 && value <= std::numeric_limits<uint32_t>::max(); }

}  // namespace

// Starting the spacing at the clock's now means that the first automatic application comes no
// earlier than ten seconds after construction.
UploadPreparation::UploadPreparation(Transfers& transfers, const StationSettings& conf, PacketSender& sender,
                                     Logger& log, Clock& clock)
    : transfers_(transfers),
      fs_(transfers.fs()),
      conf_(conf),
      sender_(sender),
      log_(log),
      last_application_time_(clock.Now()) {}

// ---- The automatic scan and the operator's pick (send thread) ----

void UploadPreparation::ScanSendFolder(int64_t now) {
  // With the last application at 100, a scan at 109 returns at once and one at 110 goes ahead. The
  // spacing lies between passes: all files ready in one pass are applied for together.
  if (now - last_application_time_ < kApplicationSpacingSeconds || conf_.send_folder.empty()) return;
  for (const std::string& name : ReadyFlaggedFiles(now)) {
    // Only a sent application restarts the spacing. After a pass with nothing but refusals or
    // failures, the next scan may try again immediately.
    if (Apply(name, ApplyMode::Automatic) == ApplyOutcome::Sent) last_application_time_ = now;
  }
}

// Starts from the flags, not from the data files: each flag name yields the name of its data file,
// which is then looked up without regard to case. A folder that cannot be listed counts as having
// nothing ready, and the next pass tries again.
std::vector<std::string> UploadPreparation::ReadyFlaggedFiles(int64_t now) {
  std::vector<std::string> ready;
  const std::string& folder = conf_.send_folder;
  const std::optional<std::vector<std::string>> entries = fs_.ListFiles(folder);
  if (!entries) return ready;
  for (const std::string& flag : *entries) {
    if (!IsOkFlagName(flag)) continue;
    const std::optional<std::string> data = FindFileIgnoringCase(fs_, folder, FlaggedName(flag));
    if (!data) continue;
    const std::optional<FileInfo> flag_info = fs_.Stat(folder + flag);
    const std::optional<FileInfo> data_info = fs_.Stat(folder + *data);
    if (!flag_info || !data_info || data_info->is_folder) continue;
    // Never opened, and told once: the scan meets it again at every pass.
    ReportNotAFile(*data, data_info->is_regular);
    if (!data_info->is_regular) continue;
    if (!IsWrittenToday(flag_info->mtime, now)) continue;
    // A file saved again after its flag is not ready, unless it changed under
    // its own upload and has been left alone since.
    if (flag_info->mtime < data_info->mtime && !IsStableAfterChange(*data, data_info->mtime, now)) continue;
    ready.push_back(*data);
  }
  return ready;
}

// Answers yes once for each noted change, since the entry is erased with the answer. With a file
// time of 1000, a call at 1002 says no and keeps the entry; a call at 1003 says yes. The entries
// are keyed by the upper-case name.
bool UploadPreparation::IsStableAfterChange(const std::string& name, int64_t mtime, int64_t now) {
  MutexLock hold(transfers_.lock);
  const auto changed = transfers_.changed_uploads.find(AsciiUpper(name));
  if (changed == transfers_.changed_uploads.end() || now - mtime < kStableAfterChangeSeconds) return false;
  transfers_.changed_uploads.erase(changed);
  return true;
}

// Today's day of the month and month in the station's local time; the year
// is not compared.
bool UploadPreparation::IsWrittenToday(int64_t mtime, int64_t now) const {
  const std::tm written = LocalTime(mtime);
  const std::tm today = LocalTime(now);
  return written.tm_mday == today.tm_mday && written.tm_mon == today.tm_mon;
}

void UploadPreparation::UploadSelectedFiles() {
  std::vector<std::string> names;
  {
    MutexLock hold(transfers_.lock);
    // Names stored while the dialog is still open stay where they are until MarkSelectionMade has
    // set the flag.
    if (transfers_.selection.selection_made) names.swap(transfers_.selection.names);
    transfers_.selection.selection_made = false;
  }
  for (const std::string& name : names) (void)Apply(name, ApplyMode::Selected);
  UploadTypedToCompress();
}

// Queues the name for the send thread, which picks it up at the end of its next
// UploadSelectedFiles.
void UploadPreparation::HandOverToCompress(const std::string& name) {
  MutexLock hold(transfers_.lock);
  transfers_.selection.to_compress.push_back(name);
}

// The typed names' refusals and failures are reported as the typed upload
// reports them.
void UploadPreparation::UploadTypedToCompress() {
  std::vector<std::string> names;
  {
    MutexLock hold(transfers_.lock);
    names.swap(transfers_.selection.to_compress);
  }
  for (const std::string& name : names) {
    // Only these two outcomes need a line here; Apply has already logged a sent application or one
    // the link did not take.
    switch (Apply(name, ApplyMode::Typed)) {
      case ApplyOutcome::Refused:
        log_.Log("发送文件失败!");
        break;
      case ApplyOutcome::CompressionFailed:
        log_.Log("压缩文件失败！");
        break;
      default:
        break;
    }
  }
}

void UploadPreparation::UploadResumedFiles() {
  std::vector<std::string> names;
  {
    MutexLock hold(transfers_.lock);
    names.swap(transfers_.resumed_uploads);
  }
  std::vector<std::string> again;
  for (const std::string& name : names) {
    // Only an application the link did not take is kept for another try. A refusal or a failed
    // compression drops the name for good.
    if (Apply(name, ApplyMode::Resumed) == ApplyOutcome::NotSent) again.push_back(name);
  }
  if (again.empty()) return;
  MutexLock hold(transfers_.lock);
  // Appended instead of assigned, because other names may have been added while the lock was free.
  transfers_.resumed_uploads.insert(transfers_.resumed_uploads.end(), again.begin(), again.end());
}

// Replaces an earlier selection that has not been collected yet. Names beyond the limit are
// dropped, which the caller can tell from the returned number.
size_t UploadPreparation::StoreUploadSelection(const std::vector<std::string>& names) {
  const size_t taken = std::min(names.size(), kMaxUploadSelection);
  MutexLock hold(transfers_.lock);
  transfers_.selection.names.assign(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(taken));
  return taken;
}

void UploadPreparation::MarkSelectionMade() {
  MutexLock hold(transfers_.lock);
  transfers_.selection.selection_made = true;
}

ApplyOutcome UploadPreparation::ApplyTypedUpload(std::string_view typed_name) {
  // A name that is not a plain file name of the send folder ("../x", "a/b")
  // finds nothing, so no file outside the folder is ever applied for.
  const std::optional<std::string> found = FindFileIgnoringCase(fs_, conf_.send_folder, typed_name);
  if (!found) {
    log_.Log("文件%s不存在", AsciiUpper(typed_name).c_str());
    log_.Log("发送文件失败!");
    return ApplyOutcome::Refused;
  }
  // Only the presence of the file is known at this point when it is handed over; the name, record
  // and readability checks follow in Apply on the send thread.
  if (conf_.compress) {
    HandOverToCompress(*found);
    return ApplyOutcome::HandedOver;
  }
  const ApplyOutcome outcome = Apply(*found, ApplyMode::Typed);
  if (outcome == ApplyOutcome::Refused) log_.Log("发送文件失败!");
  return outcome;
}

// The automatic scan stays silent about refusals (it meets the same files at
// every pass); the operator's picks report each one.
ApplyOutcome UploadPreparation::Apply(const std::string& name, ApplyMode mode) {
  const bool verbose = mode != ApplyMode::Automatic && mode != ApplyMode::Resumed;
  const std::string upper = AsciiUpper(name);
  if (!ApplicationName(name)) {
    if (verbose) log_.Log("文件名%s过长或含有不能传送的字符，不能上传", upper.c_str());
    return ApplyOutcome::Refused;
  }
  if (IsOwnTempCopy(name)) {
    if (verbose) log_.Log(kTempCopyUpload, upper.c_str());
    return ApplyOutcome::Refused;
  }
  const std::string path = conf_.send_folder + name;
  std::optional<FileInfo> data;
  {
    MutexLock hold(transfers_.lock);
    if (CheckUpload(path, verbose) != UploadCheck::Allowed) return ApplyOutcome::Refused;
    // Read once, before the compression, and used for the application's size and date. A source
    // saved during the compression leaves its copy stamped with a newer time than the date sent,
    // so the mismatch can be noticed.
    data = fs_.Stat(path);
  }
  if (!data) return ApplyOutcome::Refused;
  // Zero stands for an application without a gzip copy, both in NoteGzipCopy and in the entry
  // sent.
  int64_t gzip_size = 0;
  if (conf_.compress) {
    // Applied for anew, a file still as it was has its copy already.
    std::optional<int64_t> compressed = mode == ApplyMode::Resumed ? KeptGzipCopySize(name, *data) : std::nullopt;
    if (!compressed) compressed = CompressForUpload(name);
    if (!compressed || *compressed <= 0) return ApplyOutcome::CompressionFailed;
    gzip_size = *compressed;
  }
  bool sent = false;
  {
    MutexLock hold(transfers_.lock);
    // Noted before sending, so that a copy whose application the link does not take is still
    // tracked for removal.
    NoteGzipCopy(name, data->mtime, gzip_size);
    sent = SendUploadApplication(name, data->size, data->mtime, gzip_size);
  }
  if (!sent) {
    log_.Log("发送文件目录包失败!");
    return ApplyOutcome::NotSent;
  }
  switch (mode) {
    case ApplyMode::Automatic:
      log_.Log("已经发送文件%s的上传申请，请等待.....", upper.c_str());
      break;
    case ApplyMode::Selected:
      log_.Log("已发送文件%s的上传申请，请等待.....", upper.c_str());
      break;
    case ApplyMode::Typed:
      log_.Log("已发送文件上传申请，请等待.....");
      break;
    case ApplyMode::Resumed:
      log_.Log("未经主站确认的文件%s已重新申请上传，请等待.....", upper.c_str());
      break;
  }
  return ApplyOutcome::Sent;
}

// Unlike ApplyTypedUpload, this takes the name as given, without a search ignoring case, and runs
// the full checks before handing over. The send thread repeats them in Apply, since file and
// record may change while the name waits.
TypedUpload UploadPreparation::UploadTypedName(const std::string& name) {
  if (!ApplicationName(name)) {
    log_.Log("文件名%s过长或含有不能传送的字符，不能上传", AsciiUpper(name).c_str());
    log_.Log("发送文件失败!");
    return TypedUpload::Refused;
  }
  if (IsOwnTempCopy(name)) {
    log_.Log(kTempCopyUpload, AsciiUpper(name).c_str());
    log_.Log("发送文件失败!");
    return TypedUpload::Refused;
  }
  const std::string path = conf_.send_folder + name;
  {
    MutexLock hold(transfers_.lock);
    if (CheckUpload(path, true) != UploadCheck::Allowed) {
      log_.Log("发送文件失败!");
      return TypedUpload::Refused;
    }
  }
  // The gzip copy of a large file takes seconds, which the loop thread
  // (the window, the operator's commands) does not wait for.
  if (conf_.compress) {
    HandOverToCompress(name);
    return TypedUpload::HandedOver;
  }
  const std::optional<FileInfo> data = fs_.Stat(path);
  if (!data) {
    log_.Log("发送文件失败!");
    return TypedUpload::Refused;
  }
  bool sent = false;
  {
    MutexLock hold(transfers_.lock);
    // A size of 0 says that no copy was made now, which lets an unneeded copy from an earlier
    // application be removed.
    NoteGzipCopy(name, data->mtime, 0);
    sent = SendUploadApplication(name, data->size, data->mtime, 0);
  }
  log_.Log(sent ? "已发送文件上传申请，请等待....." : "发送文件目录包失败!");
  return sent ? TypedUpload::Sent : TypedUpload::NotSent;
}

// ---- The steps ----

void UploadPreparation::ReportNotAFile(const std::string& name, bool is_file) {
  if (is_file) {
    reported_not_files_.erase(name);
  } else if (reported_not_files_.insert(name).second) {
    log_.Log(kNotAFile, AsciiUpper(name).c_str());
  }
}

// A send folder that is also the receive folder holds downloads under way:
// none of them is ever offered to the master.
bool UploadPreparation::IsOwnTempCopy(std::string_view name) const { return IsTempCopyName(name); }

UploadCheck UploadPreparation::CheckUpload(const std::string& path, bool verbose) {
  const std::string name = AsciiUpper(BareFileName(path));
  const std::optional<FileInfo> file = fs_.Stat(path);
  if (!file || file->is_folder) {
    if (verbose) log_.Log("文件%s不存在", name.c_str());
    return UploadCheck::FileMissing;
  }
  // Must come before the opening below: opening a FIFO for reading can block until a writer
  // appears, and the transfer lock is held here.
  if (!file->is_regular) {
    if (verbose) log_.Log(kNotAFile, name.c_str());
    return UploadCheck::NotAFile;
  }
  // Asked before opening, so a file the record already rules out is not touched.
  if (const UploadCheck known = CheckAgainstRecord(name, *file, verbose); known != UploadCheck::Allowed) return known;
  // Opened only to learn whether it can be read, then closed without reading anything.
  std::unique_ptr<ReadableFile> opened = fs_.OpenForRead(path);
  if (!opened) {
    if (verbose) log_.Log("读取文件%s失败，文件可能正在被其它程序打开。", name.c_str());
    return UploadCheck::Unreadable;
  }
  opened->Close();
  return UploadCheck::Allowed;
}

// Each status decides for itself whether the record stops the upload; no record, or a status not
// listed, allows it. CheckUpload passes the name in upper case.
UploadCheck UploadPreparation::CheckAgainstRecord(const std::string& name, const FileInfo& file, bool verbose) {
  const FileRecord* record = transfers_.files.FindRecordByName(name);
  if (record == nullptr || record->date == kNeverMatchingDate) return UploadCheck::Allowed;
  // With a record date of 1000, file times 996 to 1004 are the same version, while 995 and 1005
  // are another.
  const bool same_version = std::llabs(static_cast<int64_t>(record->date) - file.mtime) < kSameUploadSeconds;
  const char* refusal = nullptr;
  switch (record->status) {
    case FileStatus::Uploaded:
      if (same_version) refusal = "文件%s已经上传完毕";
      break;
    case FileStatus::Uploading:
      if (same_version) {
        refusal = "文件%s正在上传";
      } else {
        // A warning, not a refusal: the upload stays allowed, and the line is logged even when
        // verbose is off.
        log_.Log("可能有同名的%s压缩文件正在上传，如果想停止上传压缩文件，请重启小站程序", name.c_str());
      }
      break;
    case FileStatus::Missing:
      // Compared exactly, without the five-second tolerance, so that saving the file again lifts
      // the refusal at once, as the message asks the operator to do.
      if (record->date == file.mtime && record->size == file.size) {
        refusal = "文件%s不存在或已修改，请重新打开并保存文件然后上传";
      }
      break;
    case FileStatus::Later:
      if (same_version) refusal = "文件%s将稍后上传";
      break;
    case FileStatus::Stopped:
      if (same_version) refusal = "文件%s上传时间到被主站中断上传";
      break;
    default:
      break;
  }
  if (refusal == nullptr) return UploadCheck::Allowed;
  // The refusal serves as the format string, so each text above needs exactly one %s for the name.
  if (verbose) log_.Log(refusal, name.c_str());
  return UploadCheck::KnownToMaster;
}

// A copy made for an application is the station's to remove once no upload
// needs it; a file applied for plain leaves behind no copy of an earlier
// gzip application that nothing needs any more (Compress turned off since).
void UploadPreparation::NoteGzipCopy(const std::string& name, int64_t date, int64_t gzip_size) {
  const std::string path = GzipCopyPath(name);
  if (gzip_size > 0) {
    transfers_.gzip_copies[path] = GzipCopy{name, date};
    return;
  }
  const auto made = transfers_.gzip_copies.find(path);
  if (made == transfers_.gzip_copies.end()) return;
  // An upload may still be reading the earlier copy; it then stays, along with its entry, and a
  // later call can remove it.
  if (UseOfGzipCopy(transfers_.files, transfers_.upload, path, made->second) == GzipCopyUse::Needed) return;
  RemoveGzipCopy(fs_, log_, path, made->second);
  transfers_.gzip_copies.erase(made);
}

// A copy counts as current when its time equals the source's exactly, which works because
// WriteStampedGzipCopy gives it that time. An empty copy is not accepted, and the caller then
// compresses anew.
std::optional<int64_t> UploadPreparation::KeptGzipCopySize(std::string_view name, const FileInfo& file) {
  const std::optional<FileInfo> copy = fs_.StatEntry(GzipCopyPath(name));
  if (!copy || !copy->is_regular || copy->mtime != file.mtime || copy->size <= 0) return std::nullopt;
  return copy->size;
}

// The parts are joined without a separator, so the send folder setting has to end in one.
std::string UploadPreparation::GzipCopyPath(std::string_view name) const {
  return conf_.send_folder + std::string(kGzipFolder) + std::string(name) + std::string(kGzipSuffix);
}

bool UploadPreparation::PrepareGzipFolder() {
  const std::string folder = conf_.send_folder + std::string(kGzipFolder);
  const std::optional<FileInfo> found = fs_.Stat(folder);
  // Succeeds when the folder exists or can be made now. Something else already bearing that name
  // fails, since no folder can be created over it.
  if ((found && found->is_folder) || (!found && fs_.MakeFolder(folder))) return true;
  log_.Log("创建压缩文件存放路径失败，请检查发送文件目录是否有写权限！");
  return false;
}

std::optional<int64_t> UploadPreparation::CompressForUpload(std::string_view name) {
  if (!PrepareGzipFolder()) return std::nullopt;
  const std::string copy = GzipCopyPath(name);
  // The old copy goes first; if it cannot be removed, nothing is written and the upload ends as a
  // failed compression.
  if (fs_.Stat(copy) && !fs_.Remove(copy)) {
    log_.Log("删除文件%s失败，请关闭小站程序后手工删除之", copy.c_str());
    return std::nullopt;
  }
  return WriteStampedGzipCopy(conf_.send_folder + std::string(name), copy);
}

std::optional<int64_t> UploadPreparation::WriteStampedGzipCopy(const std::string& source, const std::string& copy) {
  if (WriteGzipCopy(fs_, source, copy, log_) != GzipCopyResult::Done) return std::nullopt;
  // The copy carries the source's times: the answer to the master's request
  // checks them to know that the copy is of the version applied for.
  const std::optional<FileInfo> times = fs_.Stat(source);
  if (!times) {
    log_.LogFileOnly("get status of file '%s' failed! (errno = %d)", source.c_str(), errno);
    return std::nullopt;
  }
  // Has to follow the writing, which would otherwise move the modification time forward again.
  if (!fs_.SetFileTimes(copy, times->atime, times->mtime)) {
    log_.LogFileOnly("set time for file '%s' failed! (errno = %d)", copy.c_str(), errno);
    return std::nullopt;
  }
  const std::optional<FileInfo> written = fs_.Stat(copy);
  if (!written) {
    log_.LogFileOnly("get status of file '%s' failed! (errno = %d)", copy.c_str(), errno);
    return std::nullopt;
  }
  return written->size;
}

// Works in three stages: prove that the source is unchanged, compress it, and compare the result
// with the size already announced. Failures simply return, because the later answer looks for the
// copy itself.
void UploadPreparation::RemakeGzipCopy(const MissingGzipCopy& missing) {
  const std::optional<std::string> found = FindFileIgnoringCase(fs_, conf_.send_folder, missing.name);
  if (!found) return;
  const std::string source = conf_.send_folder + *found;
  const std::optional<FileInfo> file = fs_.Stat(source);
  // Time and size must both match exactly: the request refers to one version, and a copy of any
  // other would deliver different content under it.
  if (!file || !file->is_regular || file->mtime != missing.date || file->size != missing.size) return;
  if (!PrepareGzipFolder()) return;
  log_.Log("主站申请的压缩文件%s.gz已不存在，由未修改的源文件重新生成", missing.name.c_str());
  const std::optional<int64_t> size = WriteStampedGzipCopy(source, missing.path);
  if (!size) return;
  // The master was told the earlier compressed size, so a copy of another length cannot stand in
  // for it even though the source is the same.
  if (*size != missing.gzip_size) {
    log_.Log("重新生成的压缩文件%s.gz为%lld字节，与申请时的%lld字节不同，不能上传", missing.name.c_str(),
             static_cast<long long>(*size), static_cast<long long>(missing.gzip_size));
    fs_.Remove(missing.path);
    return;
  }
  MutexLock hold(transfers_.lock);
  // Entered again so that the station can remove this copy later like any other; the lock is taken
  // only now, after the slow part.
  transfers_.gzip_copies[missing.path] = GzipCopy{*found, missing.date};
}

bool UploadPreparation::SendUploadApplication(std::string_view name, int64_t size, int64_t date,
                                              int64_t gzip_size) {
  const std::optional<std::string> wire_name = ApplicationName(name);
  // A size outside the 32-bit range ends here as false, which the callers treat like an
  // application the link did not take.
  if (!wire_name || !FitsWire(size) || !FitsWire(gzip_size)) return false;
  const FileDirEntry entry = ApplicationEntry(*wire_name, static_cast<uint32_t>(size), static_cast<int32_t>(date),
                                              static_cast<uint32_t>(gzip_size));
  // A single entry makes one packet, hence front. It is copied into a local because the returned
  // list is gone after this statement, while the sender still needs the bytes.
  const PlainPacket packet = FileDirPackets(std::span(&entry, 1)).front();
  return sender_.SendPacket(packet.data(), static_cast<int>(packet.size()), false);
}

// ---- The master's upload windows (loop thread) ----

void UploadPreparation::OnUploadWindow(const DecodedPacket& packet) {
  const std::optional<UploadWindow> window = ReadUploadWindow(packet.payload);
  if (!window) return;  // too short: the dispatch has dropped it
  const std::optional<WireName> name = ReadWireName(window->name_field);
  const int morning_start = window->times[0], morning_end = window->times[1];
  const int afternoon_start = window->times[2], afternoon_end = window->times[3];
  log_.Log("文件%s的上传时间范围是：", name ? name->utf8.c_str() : "?");
  // Both ends at zero mean that the half day is closed.
  if (morning_start == 0 && morning_end == 0) {
    log_.Log("上午不能上传");
  } else {
    // The times are hours and minutes in one decimal number: 830 gives 830 / 100 = 8 and 830 % 100
    // = 30, thus 8:30.
    log_.Log("上午%d点%d分至%d点%d分", morning_start / 100, morning_start % 100, morning_end / 100, morning_end % 100);
  }
  if (afternoon_start == 0 && afternoon_end == 0) {
    log_.Log("下午不能上传");
  } else {
    log_.Log("下午%d点%d分至%d点%d分", afternoon_start / 100, afternoon_start % 100, afternoon_end / 100,
             afternoon_end % 100);
  }
}

}  // namespace veltra
