#pragma once
// The event log: every line the station reports is stamped with the local
// time, appended to the day's file ../log/NOVARmmdd.log (GBK, CRLF) and queued
// for the info panel, which the window thread fills on WM_INFODUMP.

#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "log/logger.h"
#include "platform/clock.h"
#include "platform/window_host.h"

namespace veltra {

class EventLog final : public Logger {
 public:
  EventLog(WindowHost& host, Clock& clock);
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Fixes the log folder as ../log of the working directory (or of base_dir).
  // Called once, before the first line.
  void FixLogDir();
  void FixLogDir(const std::string& base_dir);

  // Any thread: stamps the line, appends it to the day file and (unless
  // FileOnly) queues it for the info panel.
  void Write(LogScope scope, std::string_view message) override;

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

}  // namespace veltra
