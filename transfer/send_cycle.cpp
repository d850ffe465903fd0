#include "transfer/send_cycle.h"

namespace veltra {

void SendCycle(int64_t now, ChunkTurn chunk, Transfers& transfers, const StationSettings& conf,
               FileReceiver& receiver, UploadPreparation& preparation, FileUploader& uploader,
               const RoomForPacket& room) {
  const auto has_room = [&room] { return !room || room(); };
  if (!has_room()) return;
  if (conf.send_type != kManualUpload) preparation.ScanSendFolder(now);
  if (!has_room()) return;
  preparation.UploadSelectedFiles();
  receiver.CheckReceiveTimeout(now);
  if (!has_room()) return;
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
  if (!has_room()) return;
  receiver.RequestNextFile();
  if (!has_room()) return;
  uploader.SendNextChunk(chunk);
}

}  // namespace veltra
