#include "transfer/transfers.h"

#include "text/gbk_text.h"
#include "transfer/file_dir_entry.h"

namespace veltra {

void Transfers::ResetTransfers() {
  MutexLock hold(lock);
  CloseReceiveFile();
  files.Clear();
  upload.id = kNoUpload;
  receive.activity = ReceiveActivity::Idle();
  receive.requests_held_until = 0;
  // The ends still under way belong to the connection that is gone: they
  // finish on the disk, but confirm nothing.
  receive.completions.clear();
  receive.records_awaiting_settle = 0;
  ++receive.connection;
  ApplyAnewForGzipCopies();
}

void Transfers::TakeOverGzipCopies(std::map<std::string, GzipCopy> copies) {
  MutexLock hold(lock);
  gzip_copies.merge(copies);
  ApplyAnewForGzipCopies();
}

void Transfers::ApplyAnewForGzipCopies() {
  resumed_uploads.clear();
  for (const auto& [path, copy] : gzip_copies) resumed_uploads.push_back(copy.name);
}

void Transfers::ForgetCurrentUpload() {
  MutexLock hold(lock);
  upload.id = kNoUpload;
}

int16_t Transfers::PendingCode() {
  MutexLock hold(lock);
  return pending.code;
}

void Transfers::CloseReceiveFile() {
  if (receive.receive_file) {
    // Copied because reset destroys the file object, while stamping needs the path after the
    // close.
    const std::string path = receive.receive_file->path();
    receive.receive_file->Close();
    receive.receive_file.reset();
    if (const FileRecord* record = files.FindRecordById(receive.current_id)) {
      // A temporary copy is stamped as its own entry, never through a link.
      if (receive.receive_file_is_temp) {
        fs_.SetEntryTimes(path, record->date);
      } else {
        fs_.SetTimes(path, record->date);
      }
    }
  }
  receive.current_id = kNoReceive;
}

Transfers::WaitingFiles Transfers::CountWaitingFiles() {
  MutexLock hold(lock);
  WaitingFiles waiting;
  for (const FileRecord& record : files) {
    if (IsReceiveListRecord(record)) {
      const bool here = record.status == FileStatus::Received || record.status == FileStatus::Refused;
      if (!here && record.flags.Has(FF_AUTO)) ++waiting.to_receive;
    } else if (IsSendListRecord(record)) {
      const bool settled = record.status == FileStatus::Uploaded || record.status == FileStatus::Missing ||
                           record.status == FileStatus::Stopped;
      if (!settled) ++waiting.to_send;
    }
  }
  return waiting;
}

std::vector<FileRecord> Transfers::CopyFileRecords() {
  MutexLock hold(lock);
  return std::vector<FileRecord>(files.begin(), files.end());
}

void Transfers::HandOverOldFileRequest(std::string_view name, uint32_t yyyymmdd) {
  FileRequest request;
  request.id = kOldFileRequestId;
  request.date = yyyymmdd;
  // Converted before locking, which keeps the lock short.
  request.name = Utf8ToGbkLossy(name);
  MutexLock hold(lock);
  pending.packet = BuildFileRequestPacket(request);
  pending.code = kSendOldFileRequest;
}

}  // namespace veltra
