#pragma once
// The file work's shared state of one connection: the records of every known
// file, the one file being received, the one being uploaded, and the one
// hand-over from the loop thread to the send thread. Rebuilt at every
// connection attempt.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "transfer/batched_receive_file.h"
#include "transfer/file_list.h"
#include "transfer/file_messages.h"
#include "platform/file_system.h"
#include "transfer/transfer_counters.h"

namespace veltra {

inline constexpr uint16_t kNoReceive = 0xFFFF;     // ReceiveState::current_id: none
inline constexpr int16_t kNoUpload = -99;          // UploadState::id: no upload current

// PendingAction::code.
inline constexpr int16_t kNoAction = -1;
inline constexpr int16_t kAnswerUploadRequest = 1;
inline constexpr int16_t kSendOldFileRequest = 2;

// What the receive watchdog looks at: whether a receive is under way and
// when it last moved.
struct ReceiveActivity {
  enum class Phase {
    Idle,         // no receive under way
    Active,       // a request, begin or chunk at last_step
    AwaitResend,  // the file being written is stale; the watchdog discards it
  };
  Phase phase = Phase::Idle;
  int64_t last_step = 0;  // seconds since 1970; Active only

  static ReceiveActivity Idle() { return {}; }
  static ReceiveActivity StepAt(int64_t seconds) { return {Phase::Active, seconds}; }
  static ReceiveActivity AwaitResend() { return {Phase::AwaitResend, 0}; }
  bool idle() const { return phase == Phase::Idle; }
  bool active() const { return phase == Phase::Active; }
  bool awaiting_resend() const { return phase == Phase::AwaitResend; }
};

struct ReceiveState {
  uint16_t current_id = kNoReceive;  // the file being requested or received
  ReceiveActivity activity;
  std::unique_ptr<BatchedReceiveFile> receive_file;  // the open output file, or none
  bool receive_file_is_temp = false;  // it is a temporary copy (atomic delivery)
  // The offset the request of current_id asked from; meaningful while its
  // record is Requested.
  int64_t requested_offset = 0;
  // After the disk failed a receive no file is requested before this time
  // (seconds since 1970), so that a full disk is not handed the same bytes
  // again at every pass of the send thread.
  int64_t requests_held_until = 0;

  // The ends of this connection's files under way on the file-work thread
  // (syncs, unpacking, rename): until each has come back no file is
  // requested, and its record is not taken up again. A listing of another
  // version sets cancelled, so the work ends early and nothing is confirmed.
  struct Completion {
    uint16_t id = 0;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };
  std::vector<Completion> completions;
  // The names whose end is under way, of this connection or an earlier one:
  // a record of such a name is settled from the receive folder only once
  // that work has come back, never while it renames or unpacks.
  std::multiset<std::string> completing_names;
  size_t records_awaiting_settle = 0;
  // Counts the connections: an end that comes back from an earlier one
  // confirms nothing on this one.
  uint64_t connection = 0;
};

struct UploadState {
  std::string name;  // copied from the record
  FileFlags flags;
  // The master's file id, or kNoUpload. Wider than the id so that no id of
  // the master can be taken for kNoUpload.
  int32_t id = kNoUpload;
  uint32_t bytes_to_send = 0;
  int32_t date = 0;  // the record's listed date
  uint32_t next_offset = 0;
  std::string source_path;
  std::unique_ptr<ReadableFile> upload_file;  // the open source file, or none
};

// A gzip copy the station made in the send folder's gz/ subfolder for one of
// its applications.
struct GzipCopy {
  std::string name;  // the send-folder file's name, as in the folder
  int64_t date = 0;  // the file's time the application carried, stamped on the copy
};

// The operator's pick of send-folder files to upload, handed from the window
// thread to the send thread.
inline constexpr size_t kMaxUploadSelection = 50;
inline constexpr size_t kUploadSelectionNameCapacity = 64;

struct UploadSelection {
  std::vector<std::string> names;  // UTF-8, at most kMaxUploadSelection
  bool selection_made = false;      // set by the loop thread, cleared by the send thread
  // Names the operator typed that passed their checks and must be
  // compressed first: the send thread compresses and applies for each, so
  // that the loop thread never waits for a large file's gzip copy.
  std::vector<std::string> to_compress;
};

// A later hand-over overwrites one that the send thread has not yet taken.
struct PendingAction {
  int16_t code = kNoAction;
  FileRequestPacket packet{};  // a whole PKT_FILE_REQUEST, header and FileRequest
};

class Transfers {
 public:
  explicit Transfers(FileSystem& fs = LocalFileSystem()) : fs_(fs) {}
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  // The transfer lock guards files, receive, upload, pending and selection,
  // and nothing else.
  // Lock order: the transfer lock first, then the link's send path
  // (SendPacket) and the event log's pending-lines lock. Never held while
  // waiting for the loop thread: window texts and lists are set only after
  // it is released.
  Mutex lock;
  FileList files GUARDED_BY(lock);
  ReceiveState receive GUARDED_BY(lock);
  UploadState upload GUARDED_BY(lock);
  PendingAction pending GUARDED_BY(lock);
  UploadSelection selection GUARDED_BY(lock);
  // Send-folder files (names as listed) whose upload was abandoned because
  // they changed meanwhile: applied for again once they are stable, even
  // though they are now newer than their flags.
  std::set<std::string> changed_uploads GUARDED_BY(lock);
  // The gzip copies made in this run, or left pending by the last, and not
  // yet removed, by path. Unlike the records they outlive a connection, as
  // the files do.
  std::map<std::string, GzipCopy> gzip_copies GUARDED_BY(lock);
  // Outside the lock: counted as the work is done, for the metrics, and
  // never reset.
  TransferCounters counters;
  // Send-folder files (names as in the folder) whose gzip copies were made
  // before the current connection (by this run or the last): their uploads
  // are applied for anew once the master is ready, since the master's
  // confirmation or request may have been lost with the connection, and an
  // upload the operator picked has no flag that would bring it back.
  std::vector<std::string> resumed_uploads GUARDED_BY(lock);

  // Closes the receive file (CloseReceiveFile), forgets every record and the
  // current upload, and notes the uploads of the gzip copies to apply for
  // anew. The upload file stays open: the next send-thread pass closes it,
  // since no upload is current.
  void ResetTransfers() EXCLUDES(lock);

  // Start-up: the copies an earlier run left pending (by path), kept until
  // the master holds their files; their uploads are applied for anew.
  void TakeOverGzipCopies(std::map<std::string, GzipCopy> copies) EXCLUDES(lock);

  // Forgets the current upload (a new connection begins); its file is closed
  // by the next send-thread pass.
  void ForgetCurrentUpload() EXCLUDES(lock);

  // Closes the receive file if it is open and stamps it with the listed date
  // of the record of current_id; current_id becomes none.
  void CloseReceiveFile() REQUIRES(lock);

  // The old-file request of the dialog: name (UTF-8) and the wanted date as
  // yyyymmdd, for the send thread's next pass.
  void HandOverOldFileRequest(std::string_view name, uint32_t yyyymmdd) EXCLUDES(lock);

  // A copy of every record in list order, taken under the lock, for the
  // dialogs that show the lists while the lock is free again.
  std::vector<FileRecord> CopyFileRecords() EXCLUDES(lock);

  // The code of the action handed over, read under the lock.
  int16_t PendingCode() EXCLUDES(lock);

  FileSystem& fs() { return fs_; }

  // The files of this connection still to come: downloads listed and not
  // yet here that the station fetches by itself, and uploads applied for
  // that the master has neither confirmed nor refused.
  struct WaitingFiles {
    size_t to_receive = 0;
    size_t to_send = 0;
  };
  WaitingFiles CountWaitingFiles() EXCLUDES(lock);

 private:
  void ApplyAnewForGzipCopies() REQUIRES(lock);

  FileSystem& fs_;
};

}  // namespace veltra
