#pragma once
// Uploading files: the master asks for one of the station's upload items by
// id and offset; the send thread answers with a begin once it has checked
// that the file is still the version applied for, then sends the file in
// data chunks at the rate the master sets. The master confirms the file, or
// ends the upload at its deadline; a gzip copy stays until the master
// confirms the file or gives its version up. Besides the send folder's
// files, the master may ask for the configuration file ("#INI#") and the
// day's log ("#LOG#").
//
// Threads: OnUploadRequest, OnUploadDone, OnUploadStop and OnUploadLimit run
// on the loop thread; AnswerUploadRequest and SendNextChunk on the send
// thread. Each takes the transfer lock for its own run, packets and log lines
// included, and updates the display only after releasing it.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/station_settings.h"
#include "log/logger.h"
#include "link/packet_dispatch.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "transfer/file_record.h"
#include "transfer/gzip_copies.h"
#include "transfer/packet_sender.h"
#include "transfer/transfer_display.h"
#include "transfer/transfers.h"
#include "transfer/upload_messages.h"
#include "transfer/upload_pacing.h"
#include "transfer/upload_read_ahead.h"

namespace veltra {

// The configuration file, relative to the working directory.
inline constexpr const char* kDefaultIniPath = "../cfg/NOVAR.ini";

// What AnswerUploadRequest did.
enum class AnswerResult {
  Sent,
  NotSent,          // the link refused the begin; the upload has ended
  NothingToAnswer,  // no answer was due
};

// Chunks of an upload between two trials of whether deflate shrinks them.
inline constexpr uint32_t kCompressProbeChunks = 64;
// The send progress line is made again for a chunk only when its percentage
// has moved or this long after the last one: the window shows one text per
// tick of its timer (100 ms), and a line for every chunk of a fast upload
// would cost more than the chunk.
inline constexpr uint32_t kProgressTextSpacingMs = 100;

// The path of the current day's log file.
using DayLogPath = std::function<std::string()>;

class FileUploader final : public PacketHandlers {
 public:
  // The settings (SendFilePath, DeleteOk) are read, never written.
  // day_log_path: the file served for "#LOG#", asked for each time, since the
  // day changes; ini_path: the file served for "#INI#"; clock: the spacing of
  // the progress lines. Every argument must outlive the uploader.
  FileUploader(Transfers& transfers, const StationSettings& conf, UploadRate& rate, PacketSender& sender,
               TransferDisplay& display, Logger& log, Clock& clock, DayLogPath day_log_path,
               std::string ini_path = kDefaultIniPath);
  FileUploader(const FileUploader&) = delete;
  FileUploader& operator=(const FileUploader&) = delete;

  // Loop thread: PKT_FILE_REQUEST, PKT_FILE_DONE, PKT_UPLOAD_STOP and
  // PKT_UPLOAD_LIMIT from the master.
  void OnUploadRequest(const DecodedPacket& packet) override EXCLUDES(transfers_.lock);
  void OnUploadDone(const DecodedPacket& packet) override EXCLUDES(transfers_.lock);
  void OnUploadStop(const DecodedPacket& packet) override EXCLUDES(transfers_.lock);
  void OnUploadLimit(const DecodedPacket& packet) override EXCLUDES(transfers_.lock);

  // Send thread. Runs the pending action when it is the master's upload
  // request (code 1) and marks the action taken.
  [[nodiscard]] AnswerResult AnswerUploadRequest() EXCLUDES(transfers_.lock);
  // Send thread, before AnswerUploadRequest: the gzip copy the pending
  // request asks for when it is gone, for the preparation to make again.
  [[nodiscard]] std::optional<MissingGzipCopy> MissingCopyOfRequest() EXCLUDES(transfers_.lock);
  // Sends at most one chunk of the current upload, none on a skipped turn
  // (an ended or refused upload is still closed then). The bytes of the
  // packet handed to the link, 0 when none was.
  [[nodiscard]] size_t SendNextChunk(ChunkTurn turn = ChunkTurn::Due) EXCLUDES(transfers_.lock);
  // Send thread: removes the gzip copies that no upload needs any more.
  // now: seconds since 1970; one look a second.
  void ReleaseGzipCopies(int64_t now) EXCLUDES(transfers_.lock);
  // The same at once (the station's end, once the threads have ended).
  void ReleaseGzipCopies() EXCLUDES(transfers_.lock);
  // An upload is under way with bytes left to send.
  [[nodiscard]] bool IsSending() EXCLUDES(transfers_.lock);

  // The file an upload item is read from; empty when the item's name can
  // name nothing in the send folder. The caller holds the transfer lock.
  std::string SourcePath(const FileRecord& record) REQUIRES(transfers_.lock);

 private:
  enum class Shown { SendProgress, AddSent };
  struct Effect {
    Shown kind;
    std::string text;
  };

  // Runs step holding the transfer lock, then shows what it left to show.
  template <typename Step>
  void Locked(Step step) EXCLUDES(transfers_.lock) {
    std::vector<Effect> effects;
    {
      MutexLock hold(transfers_.lock);
      step();
      effects.swap(effects_);
    }
    ShowEffects(effects);
  }
  void Show(Shown kind, std::string text) REQUIRES(transfers_.lock) { effects_.push_back({kind, std::move(text)}); }
  void ShowEffects(const std::vector<Effect>& effects);

  bool IsCurrentUpload(uint16_t id) const REQUIRES(transfers_.lock);
  void EndUpload() REQUIRES(transfers_.lock);
  std::optional<std::span<const uint8_t>> NextChunkBytes(FileRecord& record, uint32_t offset, size_t length)
      REQUIRES(transfers_.lock);
  std::string SendFolderPath(std::string_view name);
  std::string GzipCopyPath(std::string_view name);
  AnswerResult Answer(uint16_t id) REQUIRES(transfers_.lock);
  bool OpenSource() REQUIRES(transfers_.lock);
  bool IsAppliedVersion() REQUIRES(transfers_.lock);
  void EndChunk(FileRecord& record, uint32_t offset, size_t n, bool sent) REQUIRES(transfers_.lock);
  void EndLastChunk(FileRecord& record, uint32_t offset, bool sent) REQUIRES(transfers_.lock);
  bool IsCheckedForChanges() const REQUIRES(transfers_.lock);
  void NoteAnsweredVersion() REQUIRES(transfers_.lock);
  bool ChangedSinceAnswer() REQUIRES(transfers_.lock);
  void AbandonChangedUpload(FileRecord& record) REQUIRES(transfers_.lock);
  bool SendData(uint16_t id, uint32_t offset, std::span<const uint8_t> data, PacketFlags flags) REQUIRES(transfers_.lock);
  bool WorthCompressing(std::span<const uint8_t> data) REQUIRES(transfers_.lock);
  void ShowChunkProgress(FileRecord& record, uint32_t offset, size_t n) REQUIRES(transfers_.lock);
  void ReleaseGzipCopyOf(const FileRecord& record) REQUIRES(transfers_.lock);
  void ReleaseUnneededGzipCopies() REQUIRES(transfers_.lock);
  void DeleteOkFlag(const FileRecord& record) REQUIRES(transfers_.lock);
  FileRecord* UploadRecord(const DecodedPacket& packet) REQUIRES(transfers_.lock);

  Transfers& transfers_;
  FileList& files_ GUARDED_BY(transfers_.lock);
  UploadState& upload_ GUARDED_BY(transfers_.lock);
  FileSystem& fs_;
  const StationSettings& conf_;
  UploadRate& rate_;
  PacketSender& sender_;
  TransferDisplay& display_;
  Logger& log_;
  Clock& clock_;
  const DayLogPath day_log_path_;
  const std::string ini_path_;
  std::vector<Effect> effects_ GUARDED_BY(transfers_.lock);
  // The source file's size and time when the answer opened it; none for the
  // station's own items, which are sent as they grow.
  std::optional<FileInfo> answered_version_ GUARDED_BY(transfers_.lock);
  // The source's bytes from the last block read on, checked against the
  // answered version after the read.
  UploadReadAhead read_ahead_ GUARDED_BY(transfers_.lock);
  // One data packet at a time is built here and handed to the link, which
  // copies it.
  std::array<uint8_t, MAX_PACKET> packet_ GUARDED_BY(transfers_.lock){};
  // The percentage and tick of the last progress line of this upload
  // (-1: none yet).
  int shown_percent_ GUARDED_BY(transfers_.lock) = -1;
  uint32_t shown_tick_ GUARDED_BY(transfers_.lock) = 0;
  // The last trial of deflate on this upload's chunks, and the chunks since
  // (0: none yet).
  bool compress_pays_ GUARDED_BY(transfers_.lock) = true;
  uint32_t chunks_since_probe_ GUARDED_BY(transfers_.lock) = 0;
  std::vector<uint8_t> probe_ GUARDED_BY(transfers_.lock);
  int64_t last_release_ GUARDED_BY(transfers_.lock) = 0;  // the second of the last look at the copies
};

}  // namespace veltra
