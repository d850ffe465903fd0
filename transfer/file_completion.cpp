// The end of a received file: the whole copy's stamp and sync, the unpacking
// of a gzip transfer, the rename of a temporary copy and the sync of the
// folder, before the master is told. Each waits for the disk, so it runs on
// the file-work thread, holding no lock, with what it needs of the record
// copied into its job; the loop thread goes on meanwhile (the window, the
// operator's commands, the other packets). The outcome comes back to the
// loop thread, which confirms the file and lets the next one be requested.
//
// While it runs the record is not taken up again: no file is requested, a
// begin for it is dropped, a listing of another version cancels it (nothing
// is confirmed, the new version is fetched once it has come back), and a
// record of its name listed by a new connection is settled from the folder
// only after it. A dropped link does not stop it: the file is finished on
// the disk, but confirmed on no other connection. A stop ends it soon (an
// unpacking between two blocks), leaving nothing under the file's name and
// the whole copy to be finished by the next run.

#include "transfer/file_receiver.h"

#include <algorithm>

namespace veltra {

bool FileReceiver::IsCompleting(uint16_t id) const {
  return std::any_of(receive_.completions.begin(), receive_.completions.end(),
                     [id](const ReceiveState::Completion& completion) { return completion.id == id; });
}

void FileReceiver::StartCompletion(FileRecord& record, std::unique_ptr<BatchedReceiveFile> file,
                                   ListedBy listed_by) {
  auto job = std::make_shared<CompletionJob>();
  job->record = record;
  job->connection = receive_.connection;
  job->listed_by = listed_by;
  job->file = std::move(file);
  record.status = FileStatus::Receiving;
  receive_.completions.push_back({record.id, job->cancelled});
  receive_.completing_names.insert(record.name);
  if (file_work_ == nullptr) {
    FinishCompletion(*job, RunCompletion(*job));
    return;
  }
  file_work_->Submit([this, job] {
    const CompletionOutcome outcome = RunCompletion(*job);
    // Once the loop has gone nobody waits for the outcome.
    static_cast<void>(post_([this, job, outcome] {
      Locked([&]() REQUIRES(transfers_.lock) { FinishCompletion(*job, outcome); });
    }));
  });
}

// The master lists another version of the file whose end is under way.
void FileReceiver::CancelCompletion(const FileRecord& record) {
  for (const ReceiveState::Completion& completion : receive_.completions) {
    if (completion.id != record.id || completion.cancelled->exchange(true)) continue;
    log_.Log("主站列出了文件%s的新版本，停止接收旧版本，稍后重新接收!", record.name.c_str());
  }
}

bool FileReceiver::Cancelled(const CompletionJob& job) const {
  return job.cancelled->load() || (file_work_ != nullptr && file_work_->Stopping());
}

void FileReceiver::RunOffLoop(std::function<void()> job) {
  if (file_work_ != nullptr) {
    file_work_->Submit(std::move(job));
  } else {
    job();
  }
}

// ---- The disk's part (the file-work thread) ----

FileReceiver::CompletionOutcome FileReceiver::RunCompletion(CompletionJob& job) {
  const FileRecord& record = job.record;
  if (job.file) {
    const CompletionOutcome closed = CloseWholeCopy(job);
    if (closed.kind != CompletionOutcome::Kind::Delivered) return closed;
  }
  const bool gzip = record.flags.Has(FF_GZIP);
  if (gzip) {
    const CompletionOutcome unpacked = UnpackGzipCopy(job);
    if (unpacked.kind != CompletionOutcome::Kind::Delivered) return unpacked;
  }
  // A failed unpacking or rename found by the listing is not counted as a
  // failed receive: no receive failed.
  CompletionOutcome failed{CompletionOutcome::Kind::Failed};
  failed.retry = job.listed_by == ListedBy::Delivery;
  if (WritesTempCopy(record)) {
    // Nothing takes the file's name once the work is to end: the whole copy
    // stays for the next run (of a gzip transfer, its gzip bytes).
    if (Cancelled(job)) {
      if (gzip) fs_.Remove(UnpackPath(record));
      return {CompletionOutcome::Kind::Stopped};
    }
    if (!DeliverTempCopy(record, UnpackPath(record))) {
      failed.not_by_itself = true;
      return failed;
    }
  }
  // The file is under its name, whole and synced: once its folder entry is
  // on the disk too, the master may be told, and the gzip copy it came
  // from goes.
  if (!fs_.SyncFolder(ReceiveFolder())) {
    log_.Log("接收文件夹%s写盘失败，文件%s稍后重新接收!", ReceiveFolder().c_str(), record.name.c_str());
    fs_.Remove(PlainPath(record.name));
    failed.retry = true;
    return failed;
  }
  CompletionOutcome delivered{CompletionOutcome::Kind::Delivered};
  if (gzip && !fs_.Remove(LocalPath(record))) {
    log_.Log("删除GZ文件失败!");
    delivered.gzip_kept = true;
  }
  return delivered;
}

// The receive's file, whole: stamped with the listed date, synced and
// closed. A copy that the file layer fails to store cannot be trusted; it is
// deleted and fetched again.
FileReceiver::CompletionOutcome FileReceiver::CloseWholeCopy(CompletionJob& job) {
  WritableFile& file = *job.file;
  const std::string path = file.path();
  if (!file.SetTimes(job.record.date)) log_.LogFileOnly("修改文件%s时间失败", path.c_str());
  const bool synced = file.Sync();
  const bool closed = file.Close();
  job.file.reset();
  if (synced && closed) return {CompletionOutcome::Kind::Delivered};
  log_.Log(synced ? "关闭文件%s失败!" : "文件%s写盘失败!", path.c_str());
  fs_.Remove(path);
  CompletionOutcome failed{CompletionOutcome::Kind::Failed};
  failed.retry = true;
  failed.hold_requests = !synced;
  return failed;
}

// Bad gzip data (cut short, not unpacking to the listed size) leave no file
// and are fetched again from the start; a plain file that could not be
// written keeps the gzip copy, which the next connection's listing unpacks
// again. The listing reports its failure with a line of its own.
FileReceiver::CompletionOutcome FileReceiver::UnpackGzipCopy(const CompletionJob& job) {
  const FileRecord& record = job.record;
  bool opened = false;
  const GunzipResult result = Gunzip(job, opened);
  if (result.ok()) return {CompletionOutcome::Kind::Delivered};
  if (result.outcome == GunzipResult::Outcome::Stopped) return {CompletionOutcome::Kind::Stopped};
  const std::string gzip = LocalPath(record);
  if (job.listed_by == ListedBy::Merge) {
    log_.Log("GZ文件解压失败!");
  } else if (!opened) {
    log_.Log("打开压缩文件'%s'失败!", gzip.c_str());
  } else {
    log_.Log("文件%s解压失败!", record.name.c_str());
  }
  CompletionOutcome failed{CompletionOutcome::Kind::Failed};
  failed.retry = job.listed_by == ListedBy::Delivery;
  if (opened && result.bad_data()) {
    fs_.Remove(gzip);
  } else {
    failed.not_by_itself = true;
  }
  return failed;
}

// opened: the gzip file could be opened (the failure, if any, came later).
// A plain file created here and left incomplete is removed, as is one given
// up for a stop.
GunzipResult FileReceiver::Gunzip(const CompletionJob& job, bool& opened) {
  const FileRecord& record = job.record;
  const std::string plain = UnpackPath(record);
  const std::unique_ptr<ReadableFile> input = fs_.OpenEntryForRead(LocalPath(record));
  opened = input != nullptr;
  if (!opened) return {GunzipResult::Outcome::ReadFailed, Z_ERRNO};
  std::unique_ptr<WritableFile> output = fs_.CreateEntry(plain);
  const GunzipResult result =
      GunzipToFile(*input, output.get(), log_, record.size, record.date, [this, &job] { return Cancelled(job); });
  if (!result.ok() && output) {
    output.reset();
    fs_.Remove(plain);
  }
  return result;
}

// ---- The outcome (back on the loop thread) ----

void FileReceiver::FinishCompletion(const CompletionJob& job, const CompletionOutcome& outcome) {
  std::erase_if(receive_.completions, [&job](const ReceiveState::Completion& completion) {
    return completion.cancelled == job.cancelled;
  });
  if (const auto name = receive_.completing_names.find(job.record.name); name != receive_.completing_names.end()) {
    receive_.completing_names.erase(name);
  }
  // The next file may be requested now.
  WakeSender();
  // Only the version whose end this is, on the connection it came by, is
  // settled by it.
  FileRecord* record = job.connection == receive_.connection ? files_.FindRecordById(job.record.id) : nullptr;
  if (record != nullptr && !job.cancelled->load() && record->name == job.record.name &&
      record->date == job.record.date && record->size == job.record.size &&
      record->gzip_size == job.record.gzip_size && record->status == FileStatus::Receiving) {
    ApplyOutcome(*record, outcome);
  }
  SettleAwaitingRecords(job.record.name);
}

void FileReceiver::ApplyOutcome(FileRecord& record, const CompletionOutcome& outcome) {
  if (outcome.kind == CompletionOutcome::Kind::Delivered) {
    ConfirmDelivered(record, outcome.gzip_kept);
    return;
  }
  record.status = FileStatus::Need;
  files_.RewindRequestScan(record);
  if (outcome.kind == CompletionOutcome::Kind::Stopped) return;
  if (outcome.not_by_itself) record.flags = record.flags.Without(FF_AUTO);
  if (outcome.hold_requests) receive_.requests_held_until = clock_.Now() + kDiskFailureHoldSeconds;
  if (outcome.retry) RetryLater(record);
}

void FileReceiver::ConfirmDelivered(FileRecord& record, bool gzip_kept) {
  const auto done = BuildFileDonePacket(record.id);
  if (!sender_.SendPacket(done.data(), kFileDonePacketSize, false)) log_.Log("发送文件接受确认包失败!");
  log_.Log("文件%s接收完毕!", record.name.c_str());
  record.status = FileStatus::Received;
  record.failed_receives = 0;
  record.retry_due_us = 0;
  transfers_.counters.NoteFileReceived(clock_.Now());
  Show(Effect::ReceiveProgress, Format("文件 %s 接收完毕", record.name.c_str()));
  Show(Effect::AddReceived, record.name);
  if (!gzip_kept && (record.attributes & FA_OPEN) != 0) Show(Effect::OpenFile, PlainPath(record.name));
}

// Records of the name listed while its end was under way look at the folder
// now that nothing of the station's writes there any more.
void FileReceiver::SettleAwaitingRecords(const std::string& name) {
  if (receive_.records_awaiting_settle == 0 || receive_.completing_names.count(name) != 0) return;
  for (FileRecord& record : files_) {
    if (!record.awaits_settle || record.name != name) continue;
    record.awaits_settle = false;
    --receive_.records_awaiting_settle;
    files_.RewindRequestScan(record);
    SettleFromReceiveFolder(record);
  }
}

}  // namespace veltra
