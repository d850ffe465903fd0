#include "transfer/send_cycle.h"

namespace veltra {

void SendCycle(int64_t now, ChunkTurn chunk, Transfers& transfers, const StationSettings& conf,
               FileReceiver& receiver, UploadPreparation& preparation, FileUploader& uploader) {
  if (conf.send_type != kManualUpload) preparation.ScanSendFolder(now);
  preparation.UploadSelectedFiles();
  receiver.CheckReceiveTimeout(now);
  // At most one action per pass. Each step takes the action only if it is
  // still its own when it holds the lock.
  switch (transfers.PendingCode()) {
    case kAnswerUploadRequest:
      // A begin the link refused has already ended the upload, so no chunk
      // follows it; the rest of the pass does not depend on the answer.
      static_cast<void>(uploader.AnswerUploadRequest());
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
