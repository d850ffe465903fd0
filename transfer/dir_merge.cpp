// The master's file directory: each entry becomes or updates a record, and a
// new download record is settled against what lies in the receive folder.

#include <cstdlib>
#include <cstring>

#include "text/gbk_text.h"
#include "transfer/file_receiver.h"
#include "transfer/refused_files.h"
#include "log/outside_text.h"

namespace veltra {
namespace {

constexpr const char* kBadName = "主站列出的文件名'%s'不是合法的文件名，拒绝接收!";
constexpr const char* kTempCopyName = "主站列出的文件名'%s'与小站接收用的临时文件名冲突，拒绝接收!";

std::span<const uint8_t> NameField(const FileDirEntry& entry) {
  return {reinterpret_cast<const uint8_t*>(entry.name), kFileNameField};
}

FileStatus UploadStatus(FileFlags flags) {
  if (flags.Has(FF_UPLOADED)) return FileStatus::Uploaded;
  if (flags.Has(FF_REJECTED)) return FileStatus::Missing;
  return FileStatus::Later;
}

uint32_t CountingSize(FileFlags entry_flags, uint32_t size, uint32_t gzip_size) {
  return entry_flags.Has(FF_GZIP) ? gzip_size : size;
}

FileRecord RecordFrom(const FileDirEntry& entry, WireName name) {
  FileRecord record;
  record.name = std::move(name.utf8);
  record.wire_name = std::move(name.gbk);
  record.flags = entry.flags;
  record.id = entry.id;
  record.size = entry.size;
  record.gzip_size = entry.gzipSize;
  record.date = entry.date;
  record.attributes = entry.attributes;
  return record;
}

}  // namespace

void FileReceiver::OnFileDir(const DecodedPacket& packet) {
  Locked([&]() REQUIRES(transfers_.lock) {
    const std::span<const uint8_t> payload = packet.payload;
    for (size_t at = 0; payload.size() - at >= kFileDirEntrySize; at += kFileDirEntrySize) {
      FileDirEntry entry;
      DecodeFileDirEntry(payload.subspan(at, kFileDirEntrySize), entry);
      MergeEntry(entry);
    }
  });
}

void FileReceiver::MergeDirEntry(const FileDirEntry& entry) {
  Locked([&]() REQUIRES(transfers_.lock) { MergeEntry(entry); });
}

void FileReceiver::MergeEntry(FileDirEntry entry) {
  std::optional<WireName> name = ReadWireName(NameField(entry));
  if (!AcceptName(entry, name)) return;
  if (name->utf8 == kLogItemName) {
    entry.size = 0;
    entry.gzipSize = 0;
    entry.date = 0;
  }
  if (FileRecord* known = files_.FindRecordById(entry.id)) {
    UpdateKnownRecord(*known, entry, std::move(*name));
    return;
  }
  FileRecord record = RecordFrom(entry, std::move(*name));
  if ((entry.flags & (FF_UPLOAD | FF_STATION)).Any()) record.status = UploadStatus(entry.flags);
  // Settled in the list, where the end of a whole copy it starts finds it.
  FileRecord& added = files_.Append(std::move(record));
  if (!entry.flags.Has(FF_UPLOAD)) SettleFromReceiveFolder(added);
  if (added.status == FileStatus::Uploaded) Show(Effect::AddSent, added.name);
}

// A name from the master reaches the file system only when it can name
// nothing but a file directly inside the folder (its temporary copies, of
// the station's own form, then can too).
bool FileReceiver::AcceptName(const FileDirEntry& entry, const std::optional<WireName>& name) {
  // The temporary copies' names are the station's own.
  if (name && IsTempCopyName(name->utf8)) {
    log_.Log(kTempCopyName, Escaped(name->utf8).c_str());
    return false;
  }
  if (name && IsPlainFileName(name->utf8)) return true;
  const std::string shown =
      name ? name->utf8 : GbkToUtf8Lossy(std::string_view(entry.name, strnlen(entry.name, kFileNameField - 1)));
  log_.Log(kBadName, Escaped(shown).c_str());
  return false;
}

void FileReceiver::UpdateKnownRecord(FileRecord& record, const FileDirEntry& entry, WireName name) {
  // Listed again, it may be due again.
  files_.RewindRequestScan(record);
  if (entry.flags.Has(FF_UPLOAD)) return;
  if (record.date == entry.date &&
      CountingSize(entry.flags, record.size, record.gzip_size) ==
          CountingSize(entry.flags, entry.size, entry.gzipSize)) {
    return;
  }
  if (receive_.current_id == record.id && !receive_.activity.idle()) EndOldVersionReceive(record);
  CancelCompletion(record);
  files_.Rename(record, std::move(name.utf8), std::move(name.gbk));
  record.flags = entry.flags;
  record.size = entry.size;
  record.gzip_size = entry.gzipSize;
  record.date = entry.date;
  record.attributes = entry.attributes;
  record.status = IsAccepted(record.name, conf_) ? FileStatus::Need : FileStatus::Refused;
  // Another version: what failed before says nothing about it.
  record.failed_receives = 0;
  record.retry_due_us = 0;
}

// The master lists a new version of the file being requested or received:
// the old version's receive ends here, and its partial copy goes, since its
// bytes must not be resumed under the new version. Chunks of the old version
// that are still on their way find no receive and are dropped; the new
// version is requested from its start.
void FileReceiver::EndOldVersionReceive(FileRecord& record) {
  log_.Log("主站列出了文件%s的新版本，停止接收旧版本，稍后重新接收!", record.name.c_str());
  std::string partial = LocalPath(record);
  if (receive_.receive_file) {
    partial = receive_.receive_file->path();
    receive_.receive_file->Close();
    receive_.receive_file.reset();
  }
  fs_.Remove(partial);
  EndReceive(&record, FileStatus::Need);
}

// A gzip record is settled from its plain file first, and from its gzip
// copy when the plain file is not the listed version whole.
void FileReceiver::SettleFromReceiveFolder(FileRecord& record) {
  if (!IsAccepted(record.name, conf_)) {
    record.status = FileStatus::Refused;
    return;
  }
  record.status = FileStatus::Need;
  // The end of a file of this name is under way (unpacking, renaming): the
  // folder is looked at once it has come back.
  if (receive_.completing_names.count(record.name) != 0) {
    record.awaits_settle = true;
    ++receive_.records_awaiting_settle;
    return;
  }
  const std::string plain = PlainPath(record.name);
  // The entry itself: a link, a FIFO or a device under the name is neither
  // followed nor removed; the request skips the file with its log line.
  const std::optional<FileInfo> copy = fs_.StatEntry(plain);
  if (copy && !copy->is_regular) return;
  if (copy && SettlePlainCopy(record, plain, *copy)) return;
  if (record.flags.Has(FF_GZIP)) SettleGzipCopy(record);
}

// The gzip copy is the station's own temporary copy: anything else at its
// name, or a copy of another version, goes.
void FileReceiver::SettleGzipCopy(FileRecord& record) {
  const std::string gzip = LocalPath(record);
  const std::optional<FileInfo> copy = fs_.StatEntry(gzip);
  if (!copy) return;
  if (!copy->is_regular || copy->links != 1 || !StampedAsListed(copy->mtime, record.date) ||
      copy->size > record.gzip_size) {
    RemoveUnlessReceiving(gzip);
  } else if (copy->size < record.gzip_size) {
    record.flags |= FF_AUTO;  // a partial transfer to resume
  } else {
    DeliverWholeGzipCopy(record, ListedBy::Merge);
  }
}

// True when the plain file decides the record: it is the listed version
// whole, or (a plain transfer) a copy near the listed date to resume.
bool FileReceiver::SettlePlainCopy(FileRecord& record, const std::string& plain, const FileInfo& copy) {
  if (std::llabs(copy.mtime - record.date) > kSameVersionSeconds) {
    if (!RemoveUnlessReceiving(plain) && IsReceivingFileNamed(record.name)) {
      receive_.activity = ReceiveActivity::AwaitResend();
    }
    return false;
  }
  if (copy.size != record.size) return !record.flags.Has(FF_GZIP);
  record.status = FileStatus::Received;
  RemoveTempCopies(record);
  Show(Effect::AddReceived, record.name);
  return true;
}

// The file being written is never removed while it is open: unlinking it
// here would let the receive go on writing into a file no name reaches any
// more. A stale one is marked to await the resend, and the watchdog removes
// it once it is closed.
bool FileReceiver::RemoveUnlessReceiving(const std::string& path) {
  if (receive_.receive_file && receive_.receive_file->path() == path) return false;
  return fs_.Remove(path);
}

bool FileReceiver::IsReceivingFileNamed(std::string_view name) const {
  return receive_.receive_file && BareFileName(receive_.receive_file->path()) == name;
}

}  // namespace veltra
