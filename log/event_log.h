#pragma once
// The event log: every line the station reports is stamped with the local
// time, appended to the day's file ../log/NOVARmmdd.log (GBK, CRLF) and queued
// for the info panel, which the window thread fills on WM_INFODUMP.

#include <cstdarg>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/window_host.h"

#define VELTRA_PRINTF(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))

namespace veltra {

class EventLog {
 public:
  EventLog(WindowHost& host, Clock& clock);
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Fixes the log folder as ../log of the working directory (or of base_dir).
  // Called once, before the first line.
  void FixLogDir();
  void FixLogDir(const std::string& base_dir);

  // Any thread. Formats by the printf rules, with no length limit.
  void Log(const char* format, ...) VELTRA_PRINTF(2, 3);
  void LogFileOnly(const char* format, ...) VELTRA_PRINTF(2, 3);
  void VLog(const char* format, va_list args) VELTRA_PRINTF(2, 0);
  void VLogFileOnly(const char* format, va_list args) VELTRA_PRINTF(2, 0);

  // Window thread: moves every pending line into the info panel. Returns 0.
  int OnInfoDump();

  // The absolute log folder, without a final '/'.
  const std::string& LogDir() const { return log_dir_; }
  // The path of the day file of the current local date.
  std::string DayFilePath();
  static std::string DayFileName(const std::tm& local);

 private:
  std::string StampedLine(const std::tm& local, std::string_view message) const;
  // One append-mode write of the whole line, so that concurrent writers never
  // mix their lines. False when the file cannot be opened.
  bool AppendToDayFile(const std::tm& local, std::string_view line) const;
  void QueueForPanel(std::string line, const char* failure_note);
  std::tm LocalNow();

  WindowHost& host_;
  Clock& clock_;
  std::string log_dir_;

  // PendingLinesLock: guards pending_lines_ and nothing else. Taken after
  // TransferLock; no other lock is taken while it is held.
  std::mutex pending_lines_lock_;
  std::deque<std::string> pending_lines_;
};

// The printf rules applied to a va_list, with no length limit.
std::string FormatV(const char* format, va_list args) VELTRA_PRINTF(1, 0);

}  // namespace veltra
