#pragma once
// Receiving files from the master: the master's file directory is merged into
// the records and settled against the receive folder; the send thread asks
// for one file at a time, resuming a partial copy; the master's begin and data
// chunks are appended to the file, the complete file is confirmed, stamped
// with the listed date, unpacked when it travelled as gzip and opened when it
// is a notice; a watchdog abandons a receive that has gone silent.
//
// Threads: OnFileDir, MergeDirEntry, OnFileBegin and OnFileData run on the
// loop thread (they are dispatched there); RequestNextFile,
// SendOldFileRequest and CheckReceiveTimeout on the send thread. Each takes
// the transfer lock for its whole run, packets and log lines included, and touches
// the display only after releasing it. The end of a file (its stamps, syncs,
// unpacking and rename) runs on the file-work thread when one is given,
// without the lock; its outcome comes back to the loop thread, and only then
// is the file confirmed and the next one requested. The desktop's opener
// runs there too.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/station_settings.h"
#include "log/logger.h"
#include "link/packet_dispatch.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/system_services.h"
#include "transfer/batched_receive_file.h"
#include "transfer/file_dir_entry.h"
#include "transfer/file_messages.h"
#include "transfer/file_names.h"
#include "transfer/file_work.h"
#include "transfer/gunzip.h"
#include "transfer/packet_sender.h"
#include "transfer/transfer_display.h"
#include "transfer/transfers.h"

namespace veltra {

// What to do about a file's local copy before it is requested.
struct LocalCopy {
  enum class Verdict {
    Resume,            // request the file from offset on
    Newer,             // the copy is newer than the listed date: do not request
    OldNotDeleted,     // an older copy could not be deleted: do not request
    NotAFile,          // a link, FIFO or device is at the path: never written, never removed
  };
  Verdict verdict = Verdict::Resume;
  int64_t offset = 0;  // bytes kept (0: none); Resume only

  static LocalCopy ResumeFrom(int64_t bytes) { return {Verdict::Resume, bytes}; }
  static LocalCopy Newer() { return {Verdict::Newer, 0}; }
  static LocalCopy OldNotDeleted() { return {Verdict::OldNotDeleted, 0}; }
  static LocalCopy NotAFile() { return {Verdict::NotAFile, 0}; }
  bool operator==(const LocalCopy&) const = default;
};

// With atomic delivery, what the local copies of a download decide before it
// is requested: final is the file under its own name (plain transfers only;
// nothing for a gzip transfer, whose final file the unpacking makes), temp
// the temporary copy as its folder entry. A final file newer than the listed
// date keeps the file from being fetched, as without atomic delivery; an
// older one goes. The temporary copy is then resumed when it is stamped as
// the listed version (the date, or the date + 6 of a begin without data) and
// replaced otherwise, as is anything at its name that is not a plain file of
// its own (a link, a FIFO, a file with another name).
struct AtomicCopyPlan {
  LocalCopy copy;            // Resume with the temporary copy's bytes, or Newer
  bool remove_final = false;
  bool remove_temp = false;
  bool operator==(const AtomicCopyPlan&) const = default;
};
[[nodiscard]] AtomicCopyPlan PlanAtomicCopy(const std::optional<FileInfo>& final_copy,
                                            const std::optional<FileInfo>& temp, int32_t date);

// A copy stamped as the listed version holds its bytes only: stamped with
// the listed date by each batch written, or with the date + 6 of a begin
// before the first batch.
[[nodiscard]] bool StampedAsListed(int64_t mtime, int32_t date);

inline constexpr int64_t kReceiveTimeoutSeconds = 60;
// A file whose receive failed is asked for again after a pause that doubles
// with each failure in a row, from the first to the longest; the other due
// files are served meanwhile.
inline constexpr int64_t kFirstRetryPauseSeconds = 1;
inline constexpr int64_t kLongestRetryPauseSeconds = 5 * 60;
[[nodiscard]] int64_t RetryPauseSeconds(uint32_t failed_receives);
// How long requests wait after the disk failed to store a receive.
inline constexpr int64_t kDiskFailureHoldSeconds = 10;
// A copy whose time is within this many seconds of the listed date counts as
// the listed version when the directory arrives.
inline constexpr int64_t kSameVersionSeconds = 10;
// The stamp of a file from its begin until its first batch of chunks is
// written: date + 6.
inline constexpr int32_t kBeginStampOffset = 6;

class FileReceiver final : public PacketHandlers {
 public:
  // The settings (RecvFilePath, RefuseFileName, RefuseFilenum) are read, never
  // written, and must outlive the receiver, as must every other argument.
  FileReceiver(Transfers& transfers, const StationSettings& conf, PacketSender& sender, TransferDisplay& display,
               SystemServices& system, Logger& log, Clock& clock);
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  // Loop thread: PKT_FILE_DIR, PKT_FILE_BEGIN and PKT_FILE_DATA from the master.
  void OnFileDir(const DecodedPacket& packet) override EXCLUDES(transfers_.lock);
  void MergeDirEntry(const FileDirEntry& entry) EXCLUDES(transfers_.lock);
  void OnFileBegin(const DecodedPacket& packet) override EXCLUDES(transfers_.lock);
  void OnFileData(const DecodedPacket& packet) override EXCLUDES(transfers_.lock);

  // Called, with the transfer lock held, whenever a receive ends (whole,
  // failed, refused or absent) so that the next file is asked for at once.
  // It must not take the lock; ringing a wake signal is what it is for.
  void SetReceiveEndHandler(std::function<void()> handler) { on_receive_end_ = std::move(handler); }
  // Bytes of data chunks gathered before they are written (0: each chunk at
  // once); set before the threads start.
  void SetWriteBatchBytes(size_t bytes) { write_batch_bytes_ = bytes; }
  // Where the ends of files run, and how their outcomes reach the loop
  // thread (false: the loop has gone, and the outcome with it). Without
  // (the default) a file's end runs at once, holding the transfer lock.
  // Set before the threads start; the work must be stopped before the
  // receiver goes.
  using LoopPost = std::function<bool(std::function<void()>)>;
  void SetFileWork(FileWork& work, LoopPost post) {
    file_work_ = &work;
    post_ = std::move(post);
  }

  // Loop thread, the receiver's own timer: writes the chunks held of the
  // file being received once they are due (kReceiveBatchMs after the first
  // of them arrived), also while no more arrive. Milliseconds until it is
  // due again, or nothing while nothing is held.
  [[nodiscard]] std::optional<uint32_t> WriteHeldChunks() EXCLUDES(transfers_.lock);
  [[nodiscard]] std::optional<uint32_t> MillisUntilHeldChunksDue() EXCLUDES(transfers_.lock);

  // Send thread, once per pass.
  void RequestNextFile() EXCLUDES(transfers_.lock);
  // Runs the pending action when it is the old-file request (code 2), and
  // marks the action taken.
  void SendOldFileRequest() EXCLUDES(transfers_.lock);
  void CheckReceiveTimeout(int64_t now) EXCLUDES(transfers_.lock);

  // How much of the local copy at path may be kept, or why the file is not
  // to be requested. Touches no shared state.
  [[nodiscard]] LocalCopy ResumeOffset(const std::string& path, int32_t date);

  // Receive folder + name.
  std::string PlainPath(std::string_view name) const;
  // The file a transfer of the record is written to: with atomic delivery,
  // and for a gzip transfer, its temporary copy.
  std::string LocalPath(const FileRecord& record) const;
  // The record's temporary copy (of its gzip bytes, or of its plain file).
  std::string TempPath(const FileRecord& record, bool gzip) const;
  // The receive folder, ending in '/' (empty: the working folder).
  std::string ReceiveFolder() const;

 private:
  // What to show once the transfer lock has been released, in order.
  struct Effect {
    enum Kind { ReceiveProgress, AddReceived, AddSent, OpenFile } kind;  // OpenFile: off the loop thread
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
  void Show(Effect::Kind kind, std::string text) REQUIRES(transfers_.lock) {
    effects_.push_back({kind, std::move(text)});
  }
  void ShowEffects(const std::vector<Effect>& effects);

  // Directory merge; dir_merge.cpp.
  void MergeEntry(FileDirEntry entry) REQUIRES(transfers_.lock);
  bool AcceptName(const FileDirEntry& entry, const std::optional<WireName>& name) REQUIRES(transfers_.lock);
  void UpdateKnownRecord(FileRecord& record, const FileDirEntry& entry, WireName name) REQUIRES(transfers_.lock);
  void EndOldVersionReceive(FileRecord& record) REQUIRES(transfers_.lock);
  void SettleFromReceiveFolder(FileRecord& record) REQUIRES(transfers_.lock);
  void SettleGzipCopy(FileRecord& record) REQUIRES(transfers_.lock);
  [[nodiscard]] bool SettlePlainCopy(FileRecord& record, const std::string& plain, const FileInfo& copy)
      REQUIRES(transfers_.lock);
  bool RemoveUnlessReceiving(const std::string& path) REQUIRES(transfers_.lock);
  bool IsReceivingFileNamed(std::string_view name) const REQUIRES(transfers_.lock);

  // Who found the whole copy whose end is done: the receive that took its
  // last bytes (or a request), or the listing that settles the record.
  enum class ListedBy { Delivery, Merge };

  // Receiving; file_receiver.cpp.
  void SendRequest(FileRecord& record, int64_t offset) REQUIRES(transfers_.lock);
  // The file is not received on this connection: its local path holds
  // something that is not a plain file.
  void SkipNotAFile(FileRecord& record, const std::string& path) REQUIRES(transfers_.lock);
  [[nodiscard]] LocalCopy DeleteOlderCopy(const std::string& path);
  void AbandonOpenReceive(uint16_t next_id) REQUIRES(transfers_.lock);
  bool IsAskedFromItsEnd(uint16_t id) REQUIRES(transfers_.lock);
  // Ends the receive, and wakes the send thread to ask for the next file.
  void EndReceive(FileRecord* record, FileStatus status) REQUIRES(transfers_.lock);
  // A receive that failed, counted among the failures: the file is asked for
  // again after its pause (logged), unless it is no longer fetched by itself.
  void RetryLater(FileRecord& record) REQUIRES(transfers_.lock);
  void EndFailedReceive(FileRecord& record) REQUIRES(transfers_.lock) {
    EndReceive(&record, FileStatus::Need);
    RetryLater(record);
  }
  // Whether the record waits out its pause; when the earliest pause is over,
  // the search for the next file starts from the top again.
  bool WaitsToRetry(const FileRecord& record, uint64_t now_us) const REQUIRES(transfers_.lock) {
    return record.retry_due_us > now_us;
  }
  void RewindAtDueRetry(uint64_t now_us) REQUIRES(transfers_.lock);
  void WakeSender();
  void StartReceive(FileRecord& record) REQUIRES(transfers_.lock);
  void AppendChunk(FileRecord& record, const FileData& data) REQUIRES(transfers_.lock);
  void EndAtGap(FileRecord& record) REQUIRES(transfers_.lock);
  void EndAtDiskFailure(FileRecord& record) REQUIRES(transfers_.lock);
  void ShowProgress(FileRecord& record, int64_t length, int64_t expected) REQUIRES(transfers_.lock);
  void CompleteReceive(FileRecord& record) REQUIRES(transfers_.lock);
  void FailTransfer(FileRecord& record, const std::string& message) REQUIRES(transfers_.lock);
  void AbandonStaleReceive(FileRecord* record) REQUIRES(transfers_.lock);

  // The end of a file; file_completion.cpp. What the file-work thread needs
  // of the record is copied into its job.
  struct CompletionJob {
    FileRecord record;  // the version whose end this is
    uint64_t connection = 0;
    ListedBy listed_by = ListedBy::Delivery;
    std::unique_ptr<BatchedReceiveFile> file;  // the receive's own, or none (a whole copy found)
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  };
  struct CompletionOutcome {
    enum class Kind { Delivered, Failed, Stopped };
    Kind kind = Kind::Delivered;
    bool retry = false;          // a failed receive: counted, and asked for again after its pause
    bool hold_requests = false;  // the disk failed: no file is requested for a while
    bool not_by_itself = false;  // the copy stays for the next connection; not fetched by itself
    bool gzip_kept = false;      // the gzip copy could not be removed: the notice is not opened
  };
  // Hands the end of the whole copy over (or, without a file-work thread,
  // does it now); the record shows as being received until it has come back.
  void StartCompletion(FileRecord& record, std::unique_ptr<BatchedReceiveFile> file, ListedBy listed_by)
      REQUIRES(transfers_.lock);
  // Unpacks a whole gzip copy found without a transfer, delivers and confirms it.
  void DeliverWholeGzipCopy(FileRecord& record, ListedBy listed_by) REQUIRES(transfers_.lock) {
    StartCompletion(record, nullptr, listed_by);
  }
  bool IsCompleting(uint16_t id) const REQUIRES(transfers_.lock);
  void CancelCompletion(const FileRecord& record) REQUIRES(transfers_.lock);
  // The disk's part, each failure logged: on the file-work thread, where no
  // state of the transfer lock is touched.
  CompletionOutcome RunCompletion(CompletionJob& job);
  CompletionOutcome CloseWholeCopy(CompletionJob& job);
  CompletionOutcome UnpackGzipCopy(const CompletionJob& job);
  GunzipResult Gunzip(const CompletionJob& job, bool& opened);
  bool Cancelled(const CompletionJob& job) const;
  // Back on the loop thread: confirms the file, or settles its failure.
  void FinishCompletion(const CompletionJob& job, const CompletionOutcome& outcome) REQUIRES(transfers_.lock);
  void ApplyOutcome(FileRecord& record, const CompletionOutcome& outcome) REQUIRES(transfers_.lock);
  void ConfirmDelivered(FileRecord& record, bool gzip_kept) REQUIRES(transfers_.lock);
  void SettleAwaitingRecords(const std::string& name) REQUIRES(transfers_.lock);
  // Runs the job on the file-work thread, or here without one.
  void RunOffLoop(std::function<void()> job);
  bool PayloadFits(const DecodedPacket& packet, size_t needed);

  // Atomic delivery and the temporary copies; atomic_delivery.cpp.
  bool Atomic() const { return conf_.atomic_delivery; }
  // The record's bytes go to a temporary copy: with atomic delivery, and
  // for every gzip transfer, whose bytes never lie under a name the master
  // could list (the file's name and ".gz" may be another listed file).
  bool WritesTempCopy(const FileRecord& record) const { return Atomic() || record.flags.Has(FF_GZIP); }
  // Where unpacking writes the plain file: its temporary copy, which takes
  // the file's name when whole.
  std::string UnpackPath(const FileRecord& record) const;
  [[nodiscard]] LocalCopy ResumeTempCopy(const FileRecord& record);
  bool RemoveOrReport(const std::string& path);
  // Renames the whole temporary copy to the file's name; false (logged) when
  // it could not be renamed.
  bool DeliverTempCopy(const FileRecord& record, const std::string& temp);
  void RemoveTempCopies(const FileRecord& record) REQUIRES(transfers_.lock);

  Transfers& transfers_;
  FileList& files_ GUARDED_BY(transfers_.lock);
  ReceiveState& receive_ GUARDED_BY(transfers_.lock);
  FileSystem& fs_;
  const StationSettings& conf_;
  PacketSender& sender_;
  TransferDisplay& display_;
  SystemServices& system_;
  Logger& log_;
  Clock& clock_;
  std::vector<Effect> effects_ GUARDED_BY(transfers_.lock);
  std::function<void()> on_receive_end_;  // set before the threads start
  FileWork* file_work_ = nullptr;         // set before the threads start
  LoopPost post_;
  size_t write_batch_bytes_ = kReceiveBatchBytes;  // set before the threads start
  int64_t last_full_request_scan_ GUARDED_BY(transfers_.lock) = 0;
  // The earliest end of a pause before a file is asked for again
  // (monotonic microseconds); none: the largest value.
  uint64_t next_retry_due_us_ GUARDED_BY(transfers_.lock) = UINT64_MAX;
  // The progress last shown of the receive under way: a new line is made
  // when its percentage changes or a tenth of a second has passed, not for
  // every 4 KB chunk.
  int last_progress_percent_ GUARDED_BY(transfers_.lock) = -1;
  uint32_t last_progress_tick_ GUARDED_BY(transfers_.lock) = 0;
};

}  // namespace veltra
