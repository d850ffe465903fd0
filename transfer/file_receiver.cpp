#include "transfer/file_receiver.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "text/gbk_text.h"
#include "transfer/gunzip.h"
#include "transfer/refused_files.h"

namespace veltra {
namespace {

constexpr int kFileRequestLength = kFileRequestPacketSize;
constexpr uint32_t kProgressIntervalMs = 100;
constexpr const char* kNotAFile = "文件%s的本地路径%s不是普通文件(链接、管道或设备)，不接收该文件!";

uint32_t WireOffset(int64_t offset) {
  return static_cast<uint32_t>(std::min<int64_t>(offset, std::numeric_limits<uint32_t>::max()));
}

int64_t ExpectedLength(const FileRecord& record) {
  return record.flags.Has(FF_GZIP) ? record.gzip_size : record.size;
}

constexpr uint64_t kMicrosPerSecond = 1000000;

// "HH:MM:SS" of a time in the station's zone, as its log lines are stamped.
std::string ClockText(int64_t seconds) {
  const auto t = static_cast<time_t>(seconds);
  std::tm local{};
  char text[16] = "";
  if (localtime_r(&t, &local) != nullptr) std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace

int64_t RetryPauseSeconds(uint32_t failed_receives) {
  int64_t pause = kFirstRetryPauseSeconds;
  for (uint32_t failure = 1; failure < failed_receives && pause < kLongestRetryPauseSeconds; ++failure) pause *= 2;
  return std::min(pause, kLongestRetryPauseSeconds);
}

FileReceiver::FileReceiver(Transfers& transfers, const StationSettings& conf, PacketSender& sender,
                           TransferDisplay& display, SystemServices& system, Logger& log, Clock& clock)
    : transfers_(transfers),
      files_(transfers.files),
      receive_(transfers.receive),
      fs_(transfers.fs()),
      conf_(conf),
      sender_(sender),
      display_(display),
      system_(system),
      log_(log),
      clock_(clock) {}

void FileReceiver::ShowEffects(const std::vector<Effect>& effects) {
  for (const Effect& effect : effects) {
    switch (effect.kind) {
      case Effect::ReceiveProgress:
        display_.SetReceiveProgress(effect.text);
        break;
      case Effect::AddReceived:
        display_.AddReceivedFile(effect.text);
        break;
      case Effect::AddSent:
        display_.AddSentFile(effect.text);
        break;
      case Effect::OpenFile:
        // The desktop's opener starts a child: not on the loop thread.
        RunOffLoop([this, path = effect.text] {
          if (!system_.HasOpener()) {
            log_.Log("收到通知文件，保存在%s", path.c_str());
          } else if (!system_.OpenFile(path)) {
            log_.Log("收到通知文件%s，打开失败。", path.c_str());
          }
        });
        break;
    }
  }
}

// The setting names a folder whether or not it ends in '/': "../recv" must
// not put files beside the folder as "../recvNAME".
std::string FileReceiver::ReceiveFolder() const {
  std::string folder = conf_.receive_folder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string FileReceiver::PlainPath(std::string_view name) const { return ReceiveFolder() + std::string(name); }

std::string FileReceiver::LocalPath(const FileRecord& record) const {
  if (WritesTempCopy(record)) return TempPath(record, record.flags.Has(FF_GZIP));
  return PlainPath(record.name);
}

// ---- Requests (send thread) ----

// The first due record in list order, searched from where the last search
// left off. A record passed over for its local copy (a newer one, an older
// one that could not be deleted) can become due by the operator's hand
// without any event here, so once a second the whole list is looked at again;
// one passed over for its pause after a failure is due again when the pause
// ends, and the search then starts from the top too.
void FileReceiver::RequestNextFile() {
  Locked([&]() REQUIRES(transfers_.lock) {
    if (receive_.current_id != kNoReceive || !receive_.completions.empty() || files_.empty()) return;
    if (clock_.Now() < receive_.requests_held_until) return;
    if (const int64_t now = clock_.Now(); now != last_full_request_scan_) {
      last_full_request_scan_ = now;
      files_.RewindRequestScanToStart();
    }
    const uint64_t now_us = clock_.MonotonicMicros();
    RewindAtDueRetry(now_us);
    size_t at = files_.request_scan_start();
    for (; at < files_.size(); ++at) {
      FileRecord& record = files_.at(at);
      if (!record.flags.Has(FF_AUTO) || record.flags.Has(FF_UPLOAD) || record.status != FileStatus::Need) continue;
      if (WaitsToRetry(record, now_us) || record.awaits_settle) continue;
      const LocalCopy copy =
          WritesTempCopy(record) ? ResumeTempCopy(record) : ResumeOffset(LocalPath(record), record.date);
      if (copy.verdict == LocalCopy::Verdict::NotAFile) SkipNotAFile(record, LocalPath(record));
      if (copy.verdict != LocalCopy::Verdict::Resume) continue;
      // A whole gzip copy needs no transfer, only its unpacking (a run that
      // ended while it unpacked left it so).
      if (record.flags.Has(FF_GZIP) && copy.offset == record.gzip_size) {
        DeliverWholeGzipCopy(record, ListedBy::Delivery);
        if (!receive_.completions.empty()) break;
        continue;
      }
      // Asked for or refused by the link (then due again at the next pass),
      // the search starts here next time.
      SendRequest(record, copy.offset);
      break;
    }
    files_.SetRequestScanStart(at);
  });
}

void FileReceiver::RewindAtDueRetry(uint64_t now_us) {
  if (now_us < next_retry_due_us_) return;
  files_.RewindRequestScanToStart();
  next_retry_due_us_ = UINT64_MAX;
  for (const FileRecord& record : files_) {
    if (WaitsToRetry(record, now_us)) next_retry_due_us_ = std::min(next_retry_due_us_, record.retry_due_us);
  }
}

void FileReceiver::SendRequest(FileRecord& record, int64_t offset) {
  FileRequest request;
  request.id = record.id;
  request.name = record.wire_name;
  request.offset = WireOffset(offset);
  const FileRequestPacket packet = BuildFileRequestPacket(request);
  if (!sender_.SendPacket(packet.data(), kFileRequestLength, false)) {
    log_.Log("发送%s文件请求失败!稍后自动发送", record.name.c_str());
    return;
  }
  receive_.activity = ReceiveActivity::StepAt(clock_.Now());
  receive_.current_id = record.id;
  receive_.requested_offset = offset;
  record.status = FileStatus::Requested;
}

LocalCopy FileReceiver::ResumeOffset(const std::string& path, int32_t date) {
  // The entry itself: a link is not followed, and neither it nor a FIFO or
  // a device is ever taken for a copy, written into or removed.
  const std::optional<FileInfo> copy = fs_.StatEntry(path);
  if (!copy) return LocalCopy::ResumeFrom(0);
  if (!copy->is_regular) return LocalCopy::NotAFile();
  const int64_t t = copy->mtime;
  // The stamp a begin leaves until the first chunk: a transfer cut right
  // after its begin, whose bytes are the listed version's.
  if (t == static_cast<int64_t>(date) + kBeginStampOffset) return LocalCopy::ResumeFrom(copy->size);
  if (date < t - 2) return LocalCopy::Newer();
  if (date == t) return LocalCopy::ResumeFrom(copy->size);
  // Older by more than two seconds, or one or two seconds away: a copy that
  // is not certainly the listed version never survives into a new transfer.
  return DeleteOlderCopy(path);
}

void FileReceiver::SkipNotAFile(FileRecord& record, const std::string& path) {
  log_.Log(kNotAFile, record.name.c_str(), path.c_str());
  record.flags = record.flags.Without(FF_AUTO);
}

LocalCopy FileReceiver::DeleteOlderCopy(const std::string& path) {
  if (fs_.Remove(path)) return LocalCopy::ResumeFrom(0);
  log_.Log("收到新文件%s，删除旧文件失败，请手工删除之！", path.c_str());
  return LocalCopy::OldNotDeleted();
}

void FileReceiver::SendOldFileRequest() {
  Locked([&]() REQUIRES(transfers_.lock) {
    if (transfers_.pending.code != kSendOldFileRequest) return;
    transfers_.pending.code = kNoAction;
    std::optional<FileRequest> request = ReadFileRequestPacket(transfers_.pending.packet);
    if (!request) return;
    if (!IsAccepted(GbkToUtf8Lossy(request->name), conf_)) {
      log_.Log("您设置了拒绝接收该文件，如果确实需要请求，请修改配置");
      return;
    }
    request->id = kOldFileRequestId;
    request->offset = 0;
    transfers_.pending.packet = BuildFileRequestPacket(*request);
    if (!sender_.SendPacket(transfers_.pending.packet.data(), kFileRequestLength, false)) {
      log_.Log("发送文件请求失败!");
    }
  });
}

// ---- The watchdog (send thread) ----

void FileReceiver::CheckReceiveTimeout(int64_t now) {
  Locked([&]() REQUIRES(transfers_.lock) {
    if (receive_.activity.idle()) return;
    FileRecord* record = files_.FindRecordById(receive_.current_id);
    if (receive_.activity.awaiting_resend()) {
      AbandonStaleReceive(record);
      return;
    }
    if (now - receive_.activity.last_step <= kReceiveTimeoutSeconds) return;
    log_.Log("文件%s接收超时!稍候系统将重新申请。", record != nullptr ? record->name.c_str() : "");
    transfers_.CloseReceiveFile();
    receive_.activity = ReceiveActivity::Idle();
    if (record != nullptr) {
      record->status = FileStatus::Need;
      files_.RewindRequestScan(*record);
      RetryLater(*record);
    }
  });
}

// The file being written turned out to be stale and could not be deleted
// while it was open: close it and delete it now. It is the open file itself
// that goes (for a gzip transfer, the gzip file).
void FileReceiver::AbandonStaleReceive(FileRecord* record) {
  const std::string name = record != nullptr ? record->name : std::string();
  log_.Log("文件%s等待系统重传", name.c_str());
  receive_.activity = ReceiveActivity::Idle();
  receive_.current_id = kNoReceive;
  std::string stale = PlainPath(name);
  if (receive_.receive_file) {
    stale = receive_.receive_file->path();
    receive_.receive_file->Close();
    receive_.receive_file.reset();
  }
  if (!fs_.Remove(stale)) log_.Log("could not delete,please restar!");
}

// ---- The master's begin (loop thread) ----

// The dispatch has dropped a shorter payload, with its log line.
bool FileReceiver::PayloadFits(const DecodedPacket& packet, size_t needed) { return packet.payload.size() >= needed; }

void FileReceiver::OnFileBegin(const DecodedPacket& packet) {
  Locked([&]() REQUIRES(transfers_.lock) {
    if (!PayloadFits(packet, kFileBeginSize)) return;
    const FileBegin begin = *ReadFileBegin(packet.payload);
    // The file is whole, and its end under way: taken up again now, its
    // copy would be written while it is synced, unpacked or renamed. Its
    // data find no receive; the confirmation follows the end.
    if (IsCompleting(begin.id)) {
      if (const FileRecord* record = files_.FindRecordById(begin.id)) {
        log_.Log("文件%s已全部收到，正在写盘，不再接收主站重发的该文件", record->name.c_str());
      }
      return;
    }
    const bool asked_from_end = IsAskedFromItsEnd(begin.id);
    if (receive_.receive_file) AbandonOpenReceive(begin.id);
    FileRecord* record = files_.FindRecordById(begin.id);
    if (record == nullptr) return;
    // However it arrives (asked for or not, new, over a copy, gzip), a name
    // the settings refuse is never written: its data find no file open.
    if (!IsAccepted(record->name, conf_)) {
      log_.Log("文件%s已设置为拒绝接收，丢弃主站发来的该文件!", record->name.c_str());
      record->status = FileStatus::Refused;
      WakeSender();
      return;
    }
    receive_.current_id = begin.id;
    if (begin.present == 0) {
      log_.Log("主站应答：文件%s不存在!", record->name.c_str());
      record->flags = record->flags.Without(FF_AUTO);
      EndReceive(record, FileStatus::Need);
      return;
    }
    StartReceive(*record);
    // No data follow when there are none left to send: the file is complete
    // now, as at its last chunk.
    if (asked_from_end && receive_.receive_file &&
        receive_.receive_file->Length() == std::optional<int64_t>(ExpectedLength(*record))) {
      CompleteReceive(*record);
    }
  });
}

// The request waiting for this begin asked from the file's end: an empty
// file, or a copy already whole (a resume after its last bytes were written).
// A begin the station did not ask for is always followed by its data.
bool FileReceiver::IsAskedFromItsEnd(uint16_t id) {
  if (receive_.current_id != id || receive_.receive_file) return false;
  const FileRecord* record = files_.FindRecordById(id);
  return record != nullptr && record->status == FileStatus::Requested &&
         receive_.requested_offset == ExpectedLength(*record);
}

// A begin while a file is open ends that receive, unstamped.
void FileReceiver::AbandonOpenReceive(uint16_t next_id) {
  receive_.receive_file->Close();
  receive_.receive_file.reset();
  if (receive_.current_id != next_id) {
    if (FileRecord* previous = files_.FindRecordById(receive_.current_id)) {
      previous->status = FileStatus::Need;
      files_.RewindRequestScan(*previous);
    }
  }
  receive_.activity = ReceiveActivity::Idle();
  receive_.current_id = kNoReceive;
}

void FileReceiver::EndReceive(FileRecord* record, FileStatus status) {
  receive_.activity = ReceiveActivity::Idle();
  receive_.current_id = kNoReceive;
  if (record != nullptr) {
    record->status = status;
    if (status == FileStatus::Need) files_.RewindRequestScan(*record);
  }
  WakeSender();
}

// A master that keeps serving a file broken (or a disk that keeps failing
// it) would otherwise have it fetched again as fast as the link goes, and no
// file listed after it would ever come. The pause is logged once, with when
// it ends; a failure that stays costs a line every five minutes.
void FileReceiver::RetryLater(FileRecord& record) {
  transfers_.counters.NoteReceiveFailed();
  if (!record.flags.Has(FF_AUTO) || record.status != FileStatus::Need) return;
  if (record.failed_receives < std::numeric_limits<uint32_t>::max()) ++record.failed_receives;
  // A disk that failed holds every request back a while: no pause is shorter.
  const int64_t pause =
      std::max(RetryPauseSeconds(record.failed_receives), receive_.requests_held_until - clock_.Now());
  record.retry_due_us = clock_.MonotonicMicros() + static_cast<uint64_t>(pause) * kMicrosPerSecond;
  next_retry_due_us_ = std::min(next_retry_due_us_, record.retry_due_us);
  log_.Log("文件%s第%u次接收失败，%lld秒后（%s）重新申请", record.name.c_str(), unsigned{record.failed_receives},
           static_cast<long long>(pause), ClockText(clock_.Now() + pause).c_str());
}

void FileReceiver::WakeSender() {
  if (on_receive_end_) on_receive_end_();
}

void FileReceiver::StartReceive(FileRecord& record) {
  receive_.activity = ReceiveActivity::StepAt(clock_.Now());
  const std::string path = LocalPath(record);
  OpenFailure failure = OpenFailure::None;
  std::unique_ptr<WritableFile> file =
      WritesTempCopy(record) ? fs_.OpenEntryForAppend(path, failure) : fs_.OpenForAppend(path, failure);
  if (!file) {
    if (failure == OpenFailure::NotRegular) {
      SkipNotAFile(record, path);
    } else {
      log_.Log(failure == OpenFailure::NotFound ? "打开或创建文件 %s 失败,请检查配置信息是否正确!"
                                                : "打开或创建文件 %s 失败!",
               path.c_str());
    }
    EndFailedReceive(record);
    return;
  }
  // The chunks are written in batches, each stamped with the listed date
  // as it is written (batched_receive_file.h).
  auto batched = std::make_unique<BatchedReceiveFile>(std::move(file), record.date, ExpectedLength(record), clock_,
                                                      write_batch_bytes_);
  if (!batched->SetTimes(static_cast<int64_t>(record.date) + kBeginStampOffset)) {
    log_.Log("fail to change time in begin");
  }
  receive_.receive_file = std::move(batched);
  receive_.receive_file_is_temp = WritesTempCopy(record);
  last_progress_percent_ = -1;
  record.status = FileStatus::Receiving;
  log_.Log("开始接收文件 %s !", record.name.c_str());
}

// ---- The master's data (loop thread) ----

void FileReceiver::OnFileData(const DecodedPacket& packet) {
  Locked([&]() REQUIRES(transfers_.lock) {
    if (!PayloadFits(packet, kFileDataHeaderSize)) return;
    const FileData data = *ReadFileData(packet.payload);
    // A stale file awaits the watchdog; no more bytes go into it.
    if (!receive_.activity.active()) return;
    if (data.id != receive_.current_id) return;
    FileRecord* record = files_.FindRecordById(receive_.current_id);
    if (record == nullptr || !receive_.receive_file) return;  // nothing open to write into
    receive_.activity = ReceiveActivity::StepAt(clock_.Now());
    AppendChunk(*record, data);
  });
}

std::optional<uint32_t> FileReceiver::MillisUntilHeldChunksDue() {
  MutexLock hold(transfers_.lock);
  if (!receive_.receive_file) return std::nullopt;
  return receive_.receive_file->MillisUntilDue();
}

std::optional<uint32_t> FileReceiver::WriteHeldChunks() {
  std::optional<uint32_t> next;
  Locked([&]() REQUIRES(transfers_.lock) {
    if (!receive_.receive_file) return;
    FileRecord* record = files_.FindRecordById(receive_.current_id);
    if (!receive_.receive_file->WriteIfDue() && record != nullptr) {
      log_.Log("写文件 %s 失败!", record->name.c_str());
      EndAtDiskFailure(*record);
      return;
    }
    next = receive_.receive_file->MillisUntilDue();
  });
  return next;
}

void FileReceiver::AppendChunk(FileRecord& record, const FileData& data) {
  WritableFile& file = *receive_.receive_file;
  const std::optional<int64_t> length = file.Length();
  if (length && *length < static_cast<int64_t>(data.offset)) {
    EndAtGap(record);
    return;
  }
  const int64_t written = static_cast<int64_t>(data.offset) + static_cast<int64_t>(data.data.size());
  const int64_t expected = ExpectedLength(record);
  // Nothing beyond the listed size is ever written: the copy is not the
  // listed file, and is fetched again whole.
  if (written > expected) {
    FailTransfer(record, Format("主站发来的文件%s数据超出列出的大小%lld字节，接收失败，稍后重新接收!",
                                record.name.c_str(), static_cast<long long>(expected)));
    return;
  }
  // Bytes the file holds from the chunk's offset on are replaced by the
  // chunk, so a repeated or restarted run of chunks never doubles data.
  const bool rewind = length && static_cast<int64_t>(data.offset) < *length;
  if (!length || (rewind && !file.Truncate(data.offset)) || !file.Append(data.data)) {
    log_.Log("写文件 %s 失败!", record.name.c_str());
    EndAtDiskFailure(record);
    return;
  }
  transfers_.counters.AddBytesReceived(data.data.size());
  if (written < expected) {
    ShowProgress(record, written, expected);
  } else {
    CompleteReceive(record);
  }
}

// The file is closed stamped with the listed date, so that the next request
// resumes it from its length.
void FileReceiver::EndAtGap(FileRecord& record) {
  const std::string path = receive_.receive_file->path();
  const bool closed = receive_.receive_file->Close();
  receive_.receive_file.reset();
  if (!closed) {
    log_.Log("关闭文件%s失败!", path.c_str());
    return;
  }
  if (receive_.receive_file_is_temp) {
    fs_.SetEntryTimes(path, record.date);
  } else {
    fs_.SetTimes(path, record.date);
  }
  EndFailedReceive(record);
}

// What the disk holds is a prefix of the file: it is closed stamped with the
// listed date and resumed from its length once the hold is over. The rest of
// the master's chunks find no receive and are dropped, instead of each
// ending a receive that is asked for again at once.
void FileReceiver::EndAtDiskFailure(FileRecord& record) {
  receive_.requests_held_until = clock_.Now() + kDiskFailureHoldSeconds;
  EndAtGap(record);
}

void FileReceiver::ShowProgress(FileRecord& record, int64_t length, int64_t expected) {
  const int percent = static_cast<int>(length * 100 / expected);
  const uint32_t now = clock_.TickCount();
  if (percent == last_progress_percent_ && now - last_progress_tick_ < kProgressIntervalMs) return;
  last_progress_percent_ = percent;
  last_progress_tick_ = now;
  Show(Effect::ReceiveProgress, Format("正在接收文件%s ，已收%lld 字节（%d%%）", record.name.c_str(),
                                       static_cast<long long>(length), percent));
}

// The master is told a file arrived only once it is whole and on the disk:
// its bytes and times synced, unpacked (a gzip transfer) and synced again,
// and the folder entry synced. That waits for the disk, so it is done off
// the loop thread (file_completion.cpp).
void FileReceiver::CompleteReceive(FileRecord& record) {
  std::unique_ptr<BatchedReceiveFile> file = std::move(receive_.receive_file);
  // The receive is over: every byte is here. Nothing is requested until
  // its end has come back.
  EndReceive(&record, FileStatus::Receiving);
  StartCompletion(record, std::move(file), ListedBy::Delivery);
}

// Ends a receive whose data do not match the listing: nothing of it stays,
// and the file is fetched again from its start.
void FileReceiver::FailTransfer(FileRecord& record, const std::string& message) {
  log_.Log("%s", message.c_str());
  const std::string path = receive_.receive_file->path();
  receive_.receive_file->Close();
  receive_.receive_file.reset();
  fs_.Remove(path);
  EndFailedReceive(record);
}

}  // namespace veltra
