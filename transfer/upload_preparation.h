#pragma once
// Preparing files for upload: the send folder's files marked by a flag file
// written today, and the operator's own picks, are checked against what the
// master already holds, optionally gzip-compressed into the gz/ subfolder,
// and applied for with a one-entry PKT_FILE_DIR. The master's upload time
// windows are written to the log.
//
// Threads: ScanSendFolder and UploadSelectedFiles run on the send thread,
// OnUploadWindow and the selection's hand-over on the loop thread.
// the transfer lock is held while the records are consulted and the application
// is sent, but not while a file is compressed, so the loop thread is never
// held up by a large file.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/station_settings.h"
#include "log/logger.h"
#include "link/packet_dispatch.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "platform/file_system.h"
#include "transfer/gzip_copies.h"
#include "transfer/packet_sender.h"
#include "transfer/transfers.h"
#include "transfer/upload_messages.h"

namespace veltra {

// Whether a send-folder file may be applied for.
enum class UploadCheck {
  Allowed,
  FileMissing,    // no such file, or a folder
  KnownToMaster,  // the master holds or handles this version already
  Unreadable,
  NotAFile,       // a FIFO, a device or a socket: never opened
};

// How a typed upload ended.
enum class TypedUpload {
  Sent,            // the application was handed to the link
  Refused,         // the name or the file did not pass the checks (logged)
  NotSent,         // the link did not take the application (logged)
  HandedOver,      // checked; the send thread compresses it and applies (logged then)
};

// Automatic applications are at least this many seconds apart.
inline constexpr int64_t kApplicationSpacingSeconds = 10;

// How the application for one file ended.
enum class ApplyOutcome {
  Sent,
  Refused,            // the name, the file or the master's record stopped it (logged)
  CompressionFailed,  // the gzip copy could not be made (logged by the compression)
  NotSent,            // the link did not take the application (logged)
  HandedOver,         // checked; the send thread compresses it and applies (logged then)
};
// A record within this many seconds of the file's time is the same version.
inline constexpr int64_t kSameUploadSeconds = 5;
// A file that changed under its upload goes again once it has been left
// alone this many seconds.
inline constexpr int64_t kStableAfterChangeSeconds = 3;


class UploadPreparation final : public PacketHandlers {
 public:
  // The settings (SendFilePath, SendType, Compress) are read, never written;
  // every argument must outlive the object. lastApplicationTime starts at
  // the clock's now.
  UploadPreparation(Transfers& transfers, const StationSettings& conf, PacketSender& sender, Logger& log, Clock& clock);
  UploadPreparation(const UploadPreparation&) = delete;
  UploadPreparation& operator=(const UploadPreparation&) = delete;

  // Send thread: applies for every ready flagged file, in byte order of the
  // flags' names. Takes the transfer lock.
  void ScanSendFolder(int64_t now) EXCLUDES(transfers_.lock);
  // Send thread: when the selection has been made, takes its names, clears
  // it and applies for each; then the typed names handed over to be
  // compressed. Takes the transfer lock.
  void UploadSelectedFiles() EXCLUDES(transfers_.lock);

  // Send thread: applies anew for the files whose gzip copies were made
  // before this connection (Transfers::resumed_uploads); one that the link
  // did not take is tried again at the next pass. Takes the transfer lock.
  void UploadResumedFiles() EXCLUDES(transfers_.lock);

  // Loop thread (the selection dialog): stores the first
  // kMaxUploadSelection picked names (the number taken is returned); then
  // MarkSelectionMade when the dialog has closed, whatever its result. Both
  // take the transfer lock. A name too long for an application is refused, with
  // its message, when it is applied for, never cut to another name.
  size_t StoreUploadSelection(const std::vector<std::string>& names) EXCLUDES(transfers_.lock);
  void MarkSelectionMade() EXCLUDES(transfers_.lock);
  // The operator's typed upload of one send-folder name: checked and applied
  // for, with the log lines of each step (a refusal ends in "发送文件失败!").
  // When Compress is set the checked name is handed over to the send thread,
  // which makes the gzip copy (seconds for a large file) and applies.
  // Takes the transfer lock.
  [[nodiscard]] TypedUpload UploadTypedName(const std::string& name) EXCLUDES(transfers_.lock);

  // Loop thread (the send-list dialog): applies for the file of the send
  // folder the operator typed, found without regard to ASCII case. Every
  // refusal is logged, followed by "发送文件失败!". With Compress set it is
  // handed over to the send thread as above. Takes the transfer lock.
  [[nodiscard]] ApplyOutcome ApplyTypedUpload(std::string_view typed_name) EXCLUDES(transfers_.lock);

  // The steps, for callers that hold the transfer lock (the typed upload of the
  // send-list dialog among them). path: send folder + name.
  [[nodiscard]] UploadCheck CheckUpload(const std::string& path, bool verbose) REQUIRES(transfers_.lock);
  // Size of the gzip copy of send folder + name; nothing when it could not
  // be written (logged). Touches no shared state: needs no lock.
  [[nodiscard]] std::optional<int64_t> CompressForUpload(std::string_view name);
  // Send thread, holding no lock: makes the copy again when the item's
  // send-folder file is still the version applied for; a copy that does not
  // come out at the size applied for is removed again. Either way the answer
  // to the request then finds the copy or not, and says so.
  void RemakeGzipCopy(const MissingGzipCopy& missing) EXCLUDES(transfers_.lock);
  // True when the application was handed to the link. Touches no shared
  // state.
  [[nodiscard]] bool SendUploadApplication(std::string_view name, int64_t size, int64_t date, int64_t gzip_size);

  // Loop thread: PKT_UPLOAD_WINDOW.
  void OnUploadWindow(const DecodedPacket& packet) override;

  // The path of the gzip copy of a send-folder file.
  std::string GzipCopyPath(std::string_view name) const;
  int64_t LastApplicationTime() const { return last_application_time_; }
  // The lock the steps above require, as the analysis knows it.
  Mutex& transfer_lock() RETURN_CAPABILITY(transfers_.lock) { return transfers_.lock; }

 private:
  // The names (as in the folder) of the files whose flags make them ready.
  std::vector<std::string> ReadyFlaggedFiles(int64_t now);
  bool IsStableAfterChange(const std::string& name, int64_t mtime, int64_t now) EXCLUDES(transfers_.lock);
  bool IsWrittenToday(int64_t mtime, int64_t now) const;
  // Who asked for the application: the scan stays silent about refusals,
  // and each caller logs its own line for a sent application.
  enum class ApplyMode { Automatic, Selected, Typed, Resumed };
  // Checks, compresses and applies.
  ApplyOutcome Apply(const std::string& name, ApplyMode mode) EXCLUDES(transfers_.lock);
  // A typed name that passed its checks, to be compressed by the send thread.
  void HandOverToCompress(const std::string& name) EXCLUDES(transfers_.lock);
  void UploadTypedToCompress() EXCLUDES(transfers_.lock);
  UploadCheck CheckAgainstRecord(const std::string& name, const FileInfo& file, bool verbose) REQUIRES(transfers_.lock);
  bool PrepareGzipFolder();
  // The size of the gzip copy of the send-folder file name when it is still
  // the copy of file as it is now (stamped with its time).
  [[nodiscard]] std::optional<int64_t> KeptGzipCopySize(std::string_view name, const FileInfo& file);
  // The gzip copy of source at copy, stamped with the source's times; its
  // size, or nothing (logged).
  [[nodiscard]] std::optional<int64_t> WriteStampedGzipCopy(const std::string& source, const std::string& copy);
  // Keeps track of the copy made for an application (gzip_size > 0), or
  // removes an earlier copy of the name that nothing needs (none made now).
  void NoteGzipCopy(const std::string& name, int64_t date, int64_t gzip_size) REQUIRES(transfers_.lock);
  bool IsOwnTempCopy(std::string_view name) const;
  // Logs once for each send-folder name found not to be a plain file, until
  // it is one again.
  void ReportNotAFile(const std::string& name, bool is_file);

  Transfers& transfers_;
  FileSystem& fs_;
  const StationSettings& conf_;
  PacketSender& sender_;
  Logger& log_;
  int64_t last_application_time_;  // send thread only
  std::set<std::string> reported_not_files_;  // send thread only
};

}  // namespace veltra
