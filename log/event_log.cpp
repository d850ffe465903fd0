#include "log/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "text/gbk_text.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace veltra {
namespace {

constexpr const char* kLogOpenFailed = "无法打开日志文件!";
constexpr const char* kFileOnlyOpenFailed = "不能打开日志文件!";
constexpr const char* kWritesRecovered = "日志文件恢复写入，此前有%u行未能写入!";

}  // namespace

EventLog::EventLog(Clock& clock) : clock_(clock) {}

void EventLog::FixLogDir() {
  std::error_code ec;
  FixLogDir(std::filesystem::current_path(ec).string());
}

void EventLog::FixLogDir(const std::string& base_dir) {
  const std::tm local = LocalNow();
  const std::filesystem::path day_file =
      (std::filesystem::path(base_dir) / ".." / "log" / DayFileName(local)).lexically_normal();
  log_dir_ = day_file.parent_path().string();
}

std::string EventLog::DayFileName(const std::tm& local) {
  char name[32];
  std::snprintf(name, sizeof name, "NOVAR%02d%02d.log", local.tm_mon + 1, local.tm_mday);
  return name;
}

std::string EventLog::DayFilePath() {
  const std::tm local = LocalNow();
  return log_dir_ + "/" + DayFileName(local);
}

std::tm EventLog::LocalNow() {
  const time_t now = static_cast<time_t>(clock_.Now());
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string EventLog::StampedLine(const std::tm& local, std::string_view message) const {
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d  ", local.tm_hour, local.tm_min, local.tm_sec);
  std::string line(stamp);
  line.append(message);
  return line;
}

EventLog::Append EventLog::AppendToDayFile(const std::tm& local, std::string_view line) {
  const std::string path = log_dir_ + "/" + DayFileName(local);
  std::string record = Utf8ToGbkLossy(line);
  record.append("\r\n");
  MutexLock lock(day_file_lock_);
  if (!OpenDayFile(path)) return Append::OpenFailed;
  if (WriteAll(day_file_.get(), record)) return Append::Written;
  // Opened afresh for the next line: a descriptor that failed once (a full
  // disk, an I/O error) is not trusted with the lines after it.
  day_file_.reset();
  return Append::WriteFailed;
}

// A stat of the path per line is far cheaper than the open and close it
// replaces, and catches a file removed or renamed since the last line (the
// one descriptor kept would otherwise go on writing into it).
bool EventLog::OpenDayFile(const std::string& path) {
  struct stat now {};
  if (day_file_ && path == day_file_path_ && ::stat(path.c_str(), &now) == 0 &&
      now.st_dev == day_file_device_ && now.st_ino == day_file_inode_) {
    return true;
  }
  // Never waited on while the lock is held, nor written through a link: a
  // FIFO or a link under the day's name is a file that cannot be opened.
  OpenedFile opened_file = OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, Links::DoNotFollow);
  day_file_ = std::move(opened_file.fd);
  if (!day_file_) return false;
  struct stat opened {};
  if (::fstat(day_file_.get(), &opened) != 0) {
    day_file_.reset();
    return false;
  }
  day_file_path_ = path;
  day_file_device_ = opened.st_dev;
  day_file_inode_ = opened.st_ino;
  return true;
}

bool EventLog::NoteWriteFailed() {
  MutexLock lock(write_state_lock_);
  return lost_lines_++ == 0;
}

unsigned EventLog::NoteWriteSucceeded() {
  MutexLock lock(write_state_lock_);
  const unsigned lost = lost_lines_;
  lost_lines_ = 0;
  return lost;
}

// The recovery line goes to the file too, so that the file itself says where
// lines are missing.
void EventLog::ReportRecovery(const std::tm& local, unsigned lost_lines) {
  std::string line = StampedLine(local, Format(kWritesRecovered, lost_lines));
  if (AppendToDayFile(local, line) != Append::Written) (void)NoteWriteFailed();
  QueueForPanel(std::move(line), nullptr);
}

void EventLog::QueueForPanel(std::string line, const char* failure_note) {
  bool first_of_batch = false;
  {
    MutexLock lock(pending_lines_lock_);
    first_of_batch = pending_lines_.empty();
    if (!line.empty()) pending_lines_.push_back(std::move(line));
    if (failure_note != nullptr) pending_lines_.emplace_back(failure_note);
  }
  // Outside the lock: the handler posts to the loop, which takes locks of its own.
  if (first_of_batch && lines_waiting_) lines_waiting_();
}

void EventLog::Write(LogScope scope, std::string_view message) {
  const std::tm local = LocalNow();
  std::string line = StampedLine(local, message);
  const Append result = AppendToDayFile(local, line);
  // A file that cannot be opened is noted with every line; a failing write
  // (a full disk) only with the first of its run, so the panel is not flooded.
  bool noted = result == Append::OpenFailed;
  unsigned lost_before = 0;
  if (result == Append::WriteFailed) noted = NoteWriteFailed();
  if (result == Append::Written) lost_before = NoteWriteSucceeded();
  const char* note = noted ? (scope == LogScope::PanelAndFile ? kLogOpenFailed : kFileOnlyOpenFailed) : nullptr;
  if (scope == LogScope::PanelAndFile) {
    QueueForPanel(std::move(line), note);
  } else if (note != nullptr) {
    QueueForPanel(std::string(), note);
  }
  if (lost_before > 0) ReportRecovery(local, lost_before);
}

std::deque<std::string> EventLog::TakePendingLines() {
  MutexLock lock(pending_lines_lock_);
  std::deque<std::string> lines;
  lines.swap(pending_lines_);
  return lines;
}

}  // namespace veltra
