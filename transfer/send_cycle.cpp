#include "transfer/send_cycle.h"

namespace veltra {
namespace {

// Every step but the upload's chunks; false when the pass must end.
bool FileSteps(int64_t now, Transfers& transfers, const StationSettings& conf, FileReceiver& receiver,
               UploadPreparation& preparation, FileUploader& uploader, const RoomForPacket& room) {
  const auto has_room = [&room] { return !room || room(); };
  if (!has_room()) return false;
  if (conf.send_type != kManualUpload) preparation.ScanSendFolder(now);
  if (!has_room()) return false;
  preparation.UploadSelectedFiles();
  preparation.UploadResumedFiles();
  uploader.ReleaseGzipCopies(now);
  receiver.CheckReceiveTimeout(now);
  if (!has_room()) return false;
  // At most one action per pass. Each step takes the action only if it is
  // still its own when it holds the lock.
  switch (transfers.PendingCode()) {
    case kAnswerUploadRequest:
      // A copy removed since its application (at the last exit or start) is
      // made again first, holding no lock.
      if (const std::optional<MissingGzipCopy> missing = uploader.MissingCopyOfRequest()) {
        preparation.RemakeGzipCopy(*missing);
      }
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
  if (!has_room()) return false;
  receiver.RequestNextFile();
  return has_room();
}

}  // namespace

void SendCycle(int64_t now, ChunkTurn chunk, Transfers& transfers, const StationSettings& conf,
               FileReceiver& receiver, UploadPreparation& preparation, FileUploader& uploader,
               const RoomForPacket& room) {
  if (!FileSteps(now, transfers, conf, receiver, preparation, uploader, room)) return;
  static_cast<void>(uploader.SendNextChunk(chunk));
}

bool SendCycle(int64_t now, UploadBudget& budget, Transfers& transfers, const StationSettings& conf,
               FileReceiver& receiver, UploadPreparation& preparation, FileUploader& uploader,
               const RoomForPacket& room) {
  if (!FileSteps(now, transfers, conf, receiver, preparation, uploader, room)) return false;
  while (budget.AllowsPacket()) {
    const size_t sent = uploader.SendNextChunk(ChunkTurn::Due);
    // Nothing left to send, or the chunk was held back (a full queue).
    if (sent == 0) return false;
    budget.Spend(sent);
    if (room && !room()) return false;
  }
  return uploader.IsSending();
}

}  // namespace veltra
