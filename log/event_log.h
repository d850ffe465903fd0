#pragma once
// The event log: every line the station reports is stamped with the local
// time, appended to the day's file ../log/NOVARmmdd.log (GBK, CRLF) and queued
// for the info panel. The owner hears once per batch that lines are waiting
// and takes them on its own thread.
//
// The day file stays open between lines (a station logs a few lines per file
// it moves); it is opened again when the line's day names another file, and
// when the file at the day's name is no longer the open one (removed, renamed
// or replaced under the station), so that every line lands in the file that
// readers find under that name. Each line is one write(2) straight to the
// file, so another process sees it at once.

#include <sys/types.h>

#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "log/logger.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/unique_fd.h"

namespace veltra {

class EventLog final : public Logger {
 public:
  explicit EventLog(Clock& clock);
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Fixes the log folder as ../log of the working directory (or of base_dir).
  // Called once, before the first line.
  void FixLogDir();
  void FixLogDir(const std::string& base_dir);

  // Any thread: stamps the line, appends it to the day file and (unless
  // FileOnly) queues it for the info panel.
  void Write(LogScope scope, std::string_view message) override;

  // Called (on the writing thread, with no lock held) when a line is queued
  // for the panel while none was waiting; set once, before the first line.
  void SetLinesWaitingHandler(std::function<void()> handler) { lines_waiting_ = std::move(handler); }
  // Every line queued for the panel so far, oldest first; the queue is empty after.
  [[nodiscard]] std::deque<std::string> TakePendingLines() EXCLUDES(pending_lines_lock_);

  // The absolute log folder, without a final '/'.
  const std::string& LogDir() const { return log_dir_; }
  // The path of the day file of the current local date.
  std::string DayFilePath();
  static std::string DayFileName(const std::tm& local);

 private:
  enum class Append { Written, OpenFailed, WriteFailed };

  std::string StampedLine(const std::tm& local, std::string_view message) const;
  // One append-mode write of the whole line, under the day file's lock so
  // that lines of several threads never mix and keep the order they took it.
  [[nodiscard]] Append AppendToDayFile(const std::tm& local, std::string_view line) EXCLUDES(day_file_lock_);
  // The open day file for path, opened (again) when it is not the file the
  // path names now; false when it cannot be opened.
  [[nodiscard]] bool OpenDayFile(const std::string& path) REQUIRES(day_file_lock_);
  // Notes a failed write (true for the first of a run, which alone is shown)
  // or a successful one (the number of lines lost in the run it ends, 0 when
  // there was none).
  [[nodiscard]] bool NoteWriteFailed() EXCLUDES(write_state_lock_);
  [[nodiscard]] unsigned NoteWriteSucceeded() EXCLUDES(write_state_lock_);
  void ReportRecovery(const std::tm& local, unsigned lost_lines);
  void QueueForPanel(std::string line, const char* failure_note) EXCLUDES(pending_lines_lock_);
  std::tm LocalNow();

  Clock& clock_;
  std::string log_dir_;
  std::function<void()> lines_waiting_;

  // Taken after TransferLock; no other lock is taken and nobody is called
  // while it is held.
  Mutex pending_lines_lock_;
  std::deque<std::string> pending_lines_ GUARDED_BY(pending_lines_lock_);

  // The open day file: its path and the identity it had when opened. Never
  // held together with another lock.
  Mutex day_file_lock_;
  UniqueFd day_file_ GUARDED_BY(day_file_lock_);
  std::string day_file_path_ GUARDED_BY(day_file_lock_);
  dev_t day_file_device_ GUARDED_BY(day_file_lock_) = 0;
  ino_t day_file_inode_ GUARDED_BY(day_file_lock_) = 0;

  // A run of failed writes (a full disk): shown once when it starts and once
  // when a write succeeds again. Never held together with another lock.
  Mutex write_state_lock_;
  unsigned lost_lines_ GUARDED_BY(write_state_lock_) = 0;
};

}  // namespace veltra
