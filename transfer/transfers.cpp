#include "transfer/transfers.h"

#include "text/gbk_text.h"

namespace veltra {

void Transfers::ResetTransfers() {
  std::lock_guard<std::mutex> lock(TransferLock);
  CloseReceiveFile();
  Files.Clear();
  Upload.id = kNoUpload;
  Receive.lastActivity = kNoActivity;
}

void Transfers::CloseReceiveFile() {
  if (Receive.receiveFile) {
    const std::string path = Receive.receiveFile->path();
    Receive.receiveFile->Close();
    Receive.receiveFile.reset();
    if (const FileRecord* record = Files.FindRecordById(Receive.currentId)) fs_.SetTimes(path, record->date);
  }
  Receive.currentId = kNoReceive;
}

void Transfers::HandOverOldFileRequest(std::string_view name, uint32_t yyyymmdd) {
  FileRequest request;
  request.id = kOldFileRequestId;
  request.date = yyyymmdd;
  request.name = Utf8ToGbkLossy(name);
  std::lock_guard<std::mutex> lock(TransferLock);
  Pending.packet = BuildFileRequestPacket(request);
  Pending.code = kSendOldFileRequest;
}

}  // namespace veltra
