#include "transfer/send_cycle.h"

#include <mutex>

namespace veltra {
namespace {

int16_t PendingCode(Transfers& transfers) {
  std::lock_guard<std::mutex> lock(transfers.TransferLock);
  return transfers.Pending.code;
}

}  // namespace

void SendCycle(int64_t now, ChunkTurn chunk, Transfers& transfers, const StationSettings& conf,
               FileReceiver& receiver, UploadPreparation& preparation, FileUploader& uploader) {
  if (conf.send_type != kManualUpload) preparation.ScanSendFolder(now);
  preparation.UploadSelectedFiles();
  receiver.CheckReceiveTimeout(now);
  // At most one action per pass. Each step takes the action only if it is
  // still its own when it holds the lock.
  switch (PendingCode(transfers)) {
    case kAnswerUploadRequest:
      uploader.AnswerUploadRequest();
      break;
    case kSendOldFileRequest:
      receiver.SendOldFileRequest();
      break;
    default:
      break;
  }
  receiver.RequestNextFile();
  uploader.SendNextChunk(chunk);
}

}  // namespace veltra
