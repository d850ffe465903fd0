#pragma once
// One pass of the send thread's file work, in a fixed order: the automatic
// scan of the send folder, the operator's pick, the uploads the last run left
// pending, the release of gzip copies that no upload needs any more, the
// receive watchdog, the action the loop thread handed over, the next
// download request, and the next upload chunk.
// Each step takes the transfer lock for its own run only, so the window
// thread waits for one step at most.

#include <cstdint>
#include <functional>

#include "config/station_settings.h"
#include "transfer/file_receiver.h"
#include "transfer/file_uploader.h"
#include "transfer/transfers.h"
#include "transfer/upload_pacing.h"
#include "transfer/upload_preparation.h"

namespace veltra {

// SendType that turns the automatic scan off (manual upload).
inline constexpr int32_t kManualUpload = 1;

// Waits, holding no lock, until the link would take a packet; false when the
// pass must end instead (the link went down or the station stops).
using RoomForPacket = std::function<bool()>;

// Send thread, once per pass while the link is up and the master ready.
// now: the current time, seconds since 1970; chunk: whether the upload may
// send its next chunk in this pass (PassScheduler::ThisPass). room: asked
// before each step that sends, so that no step meets a full queue while it
// holds the transfer lock; none means the queue always has room.
void SendCycle(int64_t now, ChunkTurn chunk, Transfers& transfers, const StationSettings& conf,
               FileReceiver& receiver, UploadPreparation& preparation, FileUploader& uploader,
               const RoomForPacket& room = {});

// The same pass with its upload paced by the budget: as many chunks as it
// holds whole packets for. True when the upload has chunks left that only
// the budget holds back (the next pass is due when the budget allows one).
[[nodiscard]] bool SendCycle(int64_t now, UploadBudget& budget, Transfers& transfers, const StationSettings& conf,
                             FileReceiver& receiver, UploadPreparation& preparation, FileUploader& uploader,
                             const RoomForPacket& room = {});

}  // namespace veltra
