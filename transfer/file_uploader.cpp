#include "transfer/file_uploader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <limits>

#include "transfer/file_dir_entry.h"
#include "transfer/file_messages.h"
#include "transfer/file_names.h"
#include "transfer/gzip_copies.h"
#include "transfer/send_folder.h"
#include "log/outside_text.h"

namespace veltra {
namespace {

bool IsReservedItem(std::string_view name) { return name == kLogItemName || name == kIniItemName; }

uint32_t WireLength(int64_t length) {
  return static_cast<uint32_t>(std::clamp<int64_t>(length, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

FileUploader::FileUploader(Transfers& transfers, const StationSettings& conf, UploadRate& rate, PacketSender& sender,
                           TransferDisplay& display, Logger& log, Clock& clock, DayLogPath day_log_path,
                           std::string ini_path)
    : transfers_(transfers),
      files_(transfers.files),
      upload_(transfers.upload),
      fs_(transfers.fs()),
      conf_(conf),
      rate_(rate),
      sender_(sender),
      display_(display),
      log_(log),
      clock_(clock),
      day_log_path_(std::move(day_log_path)),
      ini_path_(std::move(ini_path)) {}

void FileUploader::ShowEffects(const std::vector<Effect>& effects) {
  for (const Effect& effect : effects) {
    if (effect.kind == Shown::SendProgress) {
      display_.SetSendProgress(effect.text);
    } else {
      display_.AddSentFile(effect.text);
    }
  }
}

bool FileUploader::IsCurrentUpload(uint16_t id) const {
  return upload_.id != kNoUpload && upload_.id == static_cast<int32_t>(id);
}

// The bytes read ahead go with the upload: a later one, even of the same
// item from another offset, reads its own.
void FileUploader::EndUpload() {
  if (upload_.upload_file) {
    upload_.upload_file->Close();
    upload_.upload_file.reset();
  }
  upload_.id = kNoUpload;
  read_ahead_.Drop();
}

// ---- Where an item is read from ----

std::string FileUploader::SendFolderPath(std::string_view name) {
  const std::optional<std::string> found = FindFileIgnoringCase(fs_, conf_.send_folder, name);
  return conf_.send_folder + (found ? *found : std::string(name));
}

std::string FileUploader::GzipCopyPath(std::string_view name) {
  const std::string folder = conf_.send_folder + std::string(kGzipFolder);
  const std::string copy = std::string(name) + std::string(kGzipSuffix);
  const std::optional<std::string> found = FindFileIgnoringCase(fs_, folder, copy);
  return folder + (found ? *found : copy);
}

// A name from the master reaches the file system only as a plain file name
// of the send folder.
std::string FileUploader::SourcePath(const FileRecord& record) {
  if (record.name == kIniItemName) return ini_path_;
  if (record.name == kLogItemName) return day_log_path_();
  if (conf_.send_folder.empty() || !IsPlainFileName(record.name)) {
    log_.Log("主站申请上传的文件%s不是发送目录中的文件，拒绝上传!", Escaped(record.name).c_str());
    return std::string();
  }
  return record.flags.Has(FF_GZIP) ? GzipCopyPath(record.name) : SendFolderPath(record.name);
}

// ---- The master's request (loop thread) ----

FileRecord* FileUploader::UploadRecord(const DecodedPacket& packet) {
  const std::optional<uint16_t> id = ReadFileId(packet.payload);
  if (!id) return nullptr;  // too short: the dispatch has dropped it
  FileRecord* record = files_.FindRecordById(*id);
  if (record == nullptr || !record->flags.Has(FF_UPLOAD)) return nullptr;
  return record;
}

void FileUploader::OnUploadRequest(const DecodedPacket& packet) {
  Locked([&]() REQUIRES(transfers_.lock) {
    const std::optional<FileRequest> request = ReadFileRequest(packet.payload);
    if (!request) return;  // too short: the dispatch has dropped it
    const FileRecord* record = files_.FindRecordById(request->id);
    if (record == nullptr || !record->flags.Has(FF_UPLOAD)) return;
    // One upload at a time, and the latest request is the one served: a new
    // request ends the upload under way, whichever item it names, so that
    // no chunk of it leaves before the answer to the new request.
    EndUpload();
    chunks_since_probe_ = 0;
    shown_percent_ = -1;
    upload_.name = record->name;
    upload_.id = record->id;
    upload_.flags = record->flags;
    upload_.date = record->date;
    upload_.next_offset = request->offset;
    upload_.bytes_to_send = record->flags.Has(FF_GZIP) ? record->gzip_size : record->size;
    upload_.source_path = SourcePath(*record);
    transfers_.pending.packet = BuildFileRequestPacket(*request);
    transfers_.pending.code = kAnswerUploadRequest;
  });
}

// ---- The answer (send thread) ----

AnswerResult FileUploader::AnswerUploadRequest() {
  AnswerResult result = AnswerResult::NothingToAnswer;
  Locked([&]() REQUIRES(transfers_.lock) {
    if (transfers_.pending.code != kAnswerUploadRequest) return;
    transfers_.pending.code = kNoAction;
    const std::optional<FileRequest> request = ReadFileRequestPacket(transfers_.pending.packet);
    // A request overtaken by the master's stop or by a new connection is
    // not answered.
    if (!request || !IsCurrentUpload(request->id)) return;
    result = Answer(request->id);
  });
  return result;
}

std::optional<MissingGzipCopy> FileUploader::MissingCopyOfRequest() {
  MutexLock hold(transfers_.lock);
  if (transfers_.pending.code != kAnswerUploadRequest) return std::nullopt;
  const std::optional<FileRequest> request = ReadFileRequestPacket(transfers_.pending.packet);
  if (!request || !IsCurrentUpload(request->id) || !upload_.flags.Has(FF_GZIP) || IsReservedItem(upload_.name) ||
      upload_.source_path.empty() || fs_.StatEntry(upload_.source_path)) {
    return std::nullopt;
  }
  const FileRecord* record = files_.FindRecordById(request->id);
  if (record == nullptr) return std::nullopt;
  return MissingGzipCopy{record->name, upload_.source_path, record->date, record->size, record->gzip_size};
}

AnswerResult FileUploader::Answer(uint16_t id) {
  FileBegin begin{id, 1};
  const bool opened = OpenSource();
  std::optional<int64_t> length;
  if (opened && IsAppliedVersion()) length = upload_.upload_file->Length();
  if (length) {
    upload_.bytes_to_send = WireLength(*length);
    // The master lists the station's own items without a size; the record
    // keeps the size sent, which its confirmation reports.
    if (FileRecord* record = files_.FindRecordById(id); record != nullptr && IsReservedItem(record->name)) {
      record->size = upload_.bytes_to_send;
    }
    NoteAnsweredVersion();
  } else {
    if (opened && !upload_.upload_file->Close()) {
      log_.Log("关闭文件%s失败,请检查文件是否存在.", upload_.source_path.c_str());
    }
    upload_.upload_file.reset();
    upload_.id = kNoUpload;
    if (FileRecord* record = files_.FindRecordById(id)) record->status = FileStatus::Missing;
    begin.present = 0;
  }
  const auto packet = BuildFileBeginPacket(begin);
  if (!sender_.SendPacket(packet.data(), kFileBeginPacketSize, false)) {
    // No data may follow a begin that the master never had.
    EndUpload();
    return AnswerResult::NotSent;
  }
  return AnswerResult::Sent;
}

bool FileUploader::OpenSource() {
  const std::string& path = upload_.source_path;
  if (!path.empty()) {
    const std::optional<FileInfo> info = fs_.Stat(path);
    if (info && info->is_regular) {
      upload_.upload_file = fs_.OpenForRead(path);
      if (upload_.upload_file) return true;
      log_.Log("打开文件%s失败,请检查文件是否存在.", path.c_str());
    } else if (info && !info->is_folder) {
      // A FIFO or a device is never opened: it could hold the send thread,
      // and the transfer lock with it, for as long as nobody writes to it.
      log_.Log("主站申请上传的文件%s不是普通文件(管道、设备或套接字)，不能上传", path.c_str());
    }
  }
  if (upload_.flags.Has(FF_GZIP) && !IsReservedItem(upload_.name)) {
    log_.Log("主站申请的压缩文件%s.gz不存在，请修改源文件后重新上传文件", upload_.name.c_str());
  } else {
    log_.Log("主站申请的文件%s不存在，请重新上传新文件", upload_.name.c_str());
  }
  return false;
}

// The send-folder file, and its gzip copy, must still be the version that
// was applied for. The station's own files (the configuration and the day's
// log, and any path with ".log" in it) are sent as they are now.
bool FileUploader::IsAppliedVersion() {
  if (IsReservedItem(upload_.name) || upload_.source_path.find(".log") != std::string::npos) return true;
  const std::optional<FileInfo> source = fs_.Stat(upload_.source_path);
  if ((source ? source->mtime : 0) != upload_.date) {
    if (upload_.flags.Has(FF_GZIP)) {
      log_.Log("主站申请的压缩文件%s.gz已经被修改，请修改源文件后重新上传文件", upload_.name.c_str());
    } else {
      log_.Log("主站申请的文件%s已经被修改，请重新上传新文件", upload_.name.c_str());
    }
    return false;
  }
  const std::optional<FileInfo> plain = fs_.Stat(SendFolderPath(upload_.name));
  if (!plain) {
    log_.Log("主站申请的文件%s不存在，请重新上传新文件", upload_.name.c_str());
    return false;
  }
  if (plain->mtime != upload_.date) {
    log_.Log("主站申请的文件%s已经被修改，请重新上传新文件", upload_.name.c_str());
    return false;
  }
  return true;
}

// ---- The chunks (send thread) ----

bool FileUploader::IsSending() {
  MutexLock hold(transfers_.lock);
  return upload_.upload_file && upload_.id != kNoUpload && upload_.next_offset < upload_.bytes_to_send;
}

size_t FileUploader::SendNextChunk(ChunkTurn turn) {
  size_t packet_bytes = 0;
  Locked([&]() REQUIRES(transfers_.lock) {
    if (!upload_.upload_file) return;
    FileRecord* record = upload_.id == kNoUpload ? nullptr : files_.FindRecordById(static_cast<uint16_t>(upload_.id));
    if (record == nullptr) {
      EndUpload();
      return;
    }
    if (upload_.flags.Has(FF_REJECTED)) {
      EndUpload();
      record->status = FileStatus::Missing;
      return;
    }
    if (turn == ChunkTurn::Skipped) return;
    const uint32_t offset = upload_.next_offset;
    // Never past the length answered: a file that grows meanwhile (the day's
    // log) goes up as it was when the master asked for it.
    const uint64_t left = offset < upload_.bytes_to_send ? upload_.bytes_to_send - offset : 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(rate_.ChunkSize(), left));
    if (want == 0) return;
    const std::optional<std::span<const uint8_t>> bytes = NextChunkBytes(*record, offset, want);
    if (!bytes || bytes->empty()) return;
    const std::span<const uint8_t> data = *bytes;
    const size_t n = data.size();
    const bool last = offset + n >= upload_.bytes_to_send;
    const bool sent = SendData(record->id, offset, data, last ? PF_LAST | PF_CHECKSUM : PF_CHECKSUM);
    // A full queue keeps the chunk for the next turn (served again from the
    // block): the send thread waits for room between its steps, never here
    // under the transfer lock.
    if (!sent && sender_.IsQueueFull()) return;
    if (sent) packet_bytes = n + static_cast<size_t>(kFileDataPacketOverhead);
    ShowChunkProgress(*record, offset, n);
    if (last) {
      EndLastChunk(*record, offset, sent);
    } else {
      EndChunk(*record, offset, n, sent);
    }
  });
  return packet_bytes;
}

// The chunk's bytes from the block read ahead, or from a new block read at
// the chunk's offset: as many chunks as kReadAheadChunks, never past the
// length answered. The check for a change runs after each block read, so
// that a block read from a changed file is never sent, not even in part; a
// block that passed it holds bytes of the answered version only. Empty at
// the end of the file, nothing on a read error or a change (the upload is
// then given up).
std::optional<std::span<const uint8_t>> FileUploader::NextChunkBytes(FileRecord& record, uint32_t offset,
                                                                     size_t length) {
  const std::span<const uint8_t> held = read_ahead_.Held(offset, length);
  if (!held.empty()) return held;
  const uint64_t left = upload_.bytes_to_send - offset;
  const size_t block = static_cast<size_t>(std::min<uint64_t>(uint64_t{length} * kReadAheadChunks, left));
  const std::optional<size_t> n = read_ahead_.Fill(*upload_.upload_file, offset, block);
  if (!n) {
    if (upload_.flags.Has(FF_STATION)) log_.Log("读发送文件失败!");
    return std::nullopt;
  }
  if (*n == 0) return std::span<const uint8_t>();
  if (ChangedSinceAnswer()) {
    AbandonChangedUpload(record);  // which drops the block
    return std::nullopt;
  }
  return read_ahead_.Held(offset, std::min(length, *n));
}

// The version noted when the answer opened the file, for the send-folder
// files that must go up as applied for.
bool FileUploader::IsCheckedForChanges() const {
  return !IsReservedItem(upload_.name) && upload_.source_path.find(".log") == std::string::npos;
}

void FileUploader::NoteAnsweredVersion() {
  answered_version_.reset();
  if (!IsCheckedForChanges()) return;
  answered_version_ = fs_.Stat(upload_.source_path);
}

bool FileUploader::ChangedSinceAnswer() {
  if (!answered_version_) return false;
  const std::optional<FileInfo> now = fs_.Stat(upload_.source_path);
  return !now || now->size != answered_version_->size || now->mtime != answered_version_->mtime;
}

// The master is told the file is not there after all (a begin with present
// 0), so that it drops the bytes it holds of this attempt; the file is
// applied for again once it has stayed unchanged for a while.
void FileUploader::AbandonChangedUpload(FileRecord& record) {
  log_.Log("文件%s在上传过程中被修改，放弃本次上传，文件稳定后将重新上传", upload_.name.c_str());
  const auto packet = BuildFileBeginPacket(FileBegin{record.id, 0});
  if (!sender_.SendPacket(packet.data(), kFileBeginPacketSize, false)) {
    log_.LogFileOnly("通知主站放弃文件%s的上传失败", upload_.name.c_str());
  }
  if (!upload_.flags.Has(FF_GZIP)) transfers_.changed_uploads.insert(AsciiUpper(upload_.name));
  record.status = FileStatus::Missing;
  EndUpload();
  Show(Shown::SendProgress, Format("文件%s在上传过程中被修改，放弃本次上传", upload_.name.c_str()));
}

void FileUploader::ShowChunkProgress(FileRecord& record, uint32_t offset, size_t n) {
  const bool is_log = upload_.name == kLogItemName;
  const uint64_t sent = uint64_t{offset} + n;
  const char* name = upload_.name.c_str();
  record.status = FileStatus::Uploading;
  if (offset == 0) {
    if (is_log) return;
    Show(Shown::SendProgress, Format("开始上传文件%s!", name));
    log_.Log("开始上传文件%s!", name);
  } else if (sent == upload_.bytes_to_send) {
    if (is_log) {
      record.status = FileStatus::Uploaded;
      return;
    }
    Show(Shown::SendProgress, Format("主站对文件 %s 进行检查,请等待....", name));
    Show(Shown::AddSent, upload_.name);
  } else {
    const int percent = static_cast<int>(sent * 100 / upload_.bytes_to_send);
    const uint32_t now = clock_.TickCount();
    if (percent == shown_percent_ && now - shown_tick_ < kProgressTextSpacingMs) return;
    shown_percent_ = percent;
    shown_tick_ = now;
    Show(Shown::SendProgress, Format("正在发送文件 %s ，已发 %llu 字节（%d%%）      ", name,
                                     static_cast<unsigned long long>(sent), percent));
  }
}

// The link sends plain a chunk that deflate does not shrink, but only after
// deflating it. A file that is packed already (an archive, a picture) would
// cost a deflate per chunk for nothing, so one chunk in kCompressProbeChunks
// is tried with the cheapest level and the answer holds for the chunks up to
// the next trial.
bool FileUploader::WorthCompressing(std::span<const uint8_t> data) {
  if (chunks_since_probe_ > 0 && chunks_since_probe_ < kCompressProbeChunks) {
    ++chunks_since_probe_;
    return compress_pays_;
  }
  chunks_since_probe_ = 1;
  probe_.resize(compressBound(static_cast<uLong>(data.size())));
  uLongf size = static_cast<uLongf>(probe_.size());
  compress_pays_ = compress2(probe_.data(), &size, data.data(), static_cast<uLong>(data.size()), Z_BEST_SPEED) == Z_OK &&
                   size < data.size();
  return compress_pays_;
}

bool FileUploader::SendData(uint16_t id, uint32_t offset, std::span<const uint8_t> data, PacketFlags flags) {
  // A gzip file gains nothing from the link's compression, nor does a link
  // faster than deflate.
  if (!upload_.flags.Has(FF_GZIP) && rate_.CompressesFileData() && WorthCompressing(data)) flags |= PF_COMPRESS;
  const size_t length = WriteFileDataPacket(packet_, id, offset, data, flags);
  if (length == 0 || !sender_.SendPacket(packet_.data(), static_cast<int>(length), false)) return false;
  transfers_.counters.AddBytesSent(data.size());
  return true;
}

// A chunk that cannot be sent ends the upload: the chunks after it would
// leave a gap in the master's copy. The flag stays, and the file is applied
// for again.
void FileUploader::EndChunk(FileRecord& record, uint32_t offset, size_t n, bool sent) {
  upload_.next_offset = offset + static_cast<uint32_t>(n);
  if (sent) return;
  record.status = FileStatus::UploadFailed;
  log_.Log("发送文件失败!");
  EndUpload();
}

void FileUploader::EndLastChunk(FileRecord& record, uint32_t offset, bool sent) {
  const bool is_log = upload_.name == kLogItemName;
  if (!upload_.upload_file->Close()) log_.LogFileOnly("关闭发送完毕的文件%s失败", upload_.source_path.c_str());
  upload_.upload_file.reset();
  upload_.id = kNoUpload;
  read_ahead_.Drop();
  if (offset == 0 && !is_log) {
    Show(Shown::SendProgress, Format("主站对文件 %s 进行检查,请等待....", upload_.name.c_str()));
    Show(Shown::AddSent, upload_.name);
  }
  if (!sent) {
    record.status = FileStatus::UploadFailed;
    log_.Log("发送文件失败!");
    return;
  }
  if (is_log) {
    record.status = FileStatus::Uploaded;
    return;
  }
  record.status = FileStatus::Uploading;
  log_.Log("主站对文件 %s 进行检查,请等待....", upload_.name.c_str());
}

// ---- The temporary gzip copies ----

// The copy outlives its last chunk: until the master has confirmed the file
// it may ask for bytes of it again (after a time-out, or when it resumes on
// a later connection), and a copy removed by then would fail the upload.
void FileUploader::ReleaseGzipCopyOf(const FileRecord& record) {
  if (!record.flags.Has(FF_GZIP) || IsReservedItem(record.name) || !IsPlainFileName(record.name) ||
      conf_.send_folder.empty()) {
    return;
  }
  const std::string path = GzipCopyPath(record.name);
  const auto made = transfers_.gzip_copies.find(path);
  const GzipCopy copy = made != transfers_.gzip_copies.end() ? made->second : GzipCopy{record.name, record.date};
  if (UseOfGzipCopy(files_, upload_, path, copy) != GzipCopyUse::Unneeded) return;
  RemoveGzipCopy(fs_, log_, path, copy);
  if (made != transfers_.gzip_copies.end()) transfers_.gzip_copies.erase(made);
}

// Copies whose versions the master has since listed as held or given up
// (an application of a file it holds already is never asked for), looked at
// once a second rather than at every pass.
void FileUploader::ReleaseGzipCopies(int64_t now) {
  MutexLock hold(transfers_.lock);
  if (now == last_release_ || transfers_.gzip_copies.empty()) return;
  last_release_ = now;
  ReleaseUnneededGzipCopies();
}

void FileUploader::ReleaseGzipCopies() {
  MutexLock hold(transfers_.lock);
  ReleaseUnneededGzipCopies();
}

void FileUploader::ReleaseUnneededGzipCopies() {
  for (auto it = transfers_.gzip_copies.begin(); it != transfers_.gzip_copies.end();) {
    if (UseOfGzipCopy(files_, upload_, it->first, it->second) == GzipCopyUse::Unneeded) {
      RemoveGzipCopy(fs_, log_, it->first, it->second);
      it = transfers_.gzip_copies.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- The master's confirmation, stop and rate (loop thread) ----

void FileUploader::OnUploadDone(const DecodedPacket& packet) {
  Locked([&]() REQUIRES(transfers_.lock) {
    FileRecord* record = UploadRecord(packet);
    if (record == nullptr) return;
    // Operators audit their uploads from the log: one line a confirmed
    // version, however often the master repeats its confirmation.
    if (record->status != FileStatus::Uploaded) {
      log_.Log("主站已确认收到文件%s（%u字节），上传完毕!", record->name.c_str(), unsigned{record->size});
      transfers_.counters.NoteFileSent(clock_.Now());
    }
    record->status = FileStatus::Uploaded;
    // A master that holds the file before its last chunk has left wants no
    // more of it; the next chunk step closes the file, and the copy goes then.
    if (IsCurrentUpload(record->id)) upload_.id = kNoUpload;
    ReleaseGzipCopyOf(*record);
    if (conf_.delete_ok_flag) DeleteOkFlag(*record);
    Show(Shown::SendProgress, Format("文件 %s 发送完毕", record->name.c_str()));
  });
}

// A file saved again since the version the master confirmed keeps its flag,
// so that the new version is applied for in its turn.
void FileUploader::DeleteOkFlag(const FileRecord& record) {
  if (IsReservedItem(record.name)) return;
  const std::string& folder = conf_.send_folder;
  const std::optional<std::string> flag =
      folder.empty() ? std::nullopt : FindFileIgnoringCase(fs_, folder, record.name + std::string(kOkSuffix));
  if (flag) {
    const std::optional<FileInfo> data = fs_.Stat(SendFolderPath(record.name));
    if (data && data->mtime != record.date) {
      log_.Log("文件%s在上传后又被修改，保留其ok标志以便上传新版本", record.name.c_str());
      return;
    }
  }
  if (!flag || !fs_.Remove(folder + *flag)) log_.Log("删除文件%s的ok标志失败", record.name.c_str());
}

void FileUploader::OnUploadStop(const DecodedPacket& packet) {
  Locked([&]() REQUIRES(transfers_.lock) {
    FileRecord* record = UploadRecord(packet);
    if (record == nullptr) return;
    record->status = FileStatus::Stopped;
    log_.Log("文件%s上传截至时间到，上传被主站中止", record->name.c_str());
    if (!IsCurrentUpload(record->id)) return;
    Show(Shown::SendProgress, Format("文件%s被主站中断上传", record->name.c_str()));
    upload_.id = kNoUpload;  // the next chunk step closes the file
  });
}

void FileUploader::OnUploadLimit(const DecodedPacket& packet) {
  const std::optional<UploadLimit> limit = ReadUploadLimit(packet.payload);
  if (!limit) return;  // too short: the dispatch has dropped it
  const std::string_view name = limit->name;
  const int64_t value = ReadDecimal(limit->value);
  if (name == "MaxIPUpPktSize" && !rate_.SetMaxPacketSize(value)) {
    log_.Log("主站设置的上传包长度MaxIPUpPktSize=%lld无效（应在%d至%d之间），仍使用%d", static_cast<long long>(value),
             kMinPacketSize, kMaxPacketSize, rate_.MaxPacketSize());
  } else if (name == "MaxIPUpSpeed" && !rate_.SetMaxSpeed(value)) {
    log_.Log("主站设置的上传速度MaxIPUpSpeed=%lld无效（应大于0），仍使用%lld", static_cast<long long>(value),
             static_cast<long long>(rate_.MaxSpeed()));
  }
  rate_.RecomputePassInterval();
}

}  // namespace veltra
