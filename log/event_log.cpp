#include "log/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "text/gbk_text.h"
#include "platform/write_all.h"

namespace veltra {
namespace {

constexpr const char* kLogOpenFailed = "无法打开日志文件!";
constexpr const char* kFileOnlyOpenFailed = "不能打开日志文件!";
constexpr int kVisibleLines = 6;

}  // namespace

EventLog::EventLog(WindowHost& host, Clock& clock) : host_(host), clock_(clock) {}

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

bool EventLog::AppendToDayFile(const std::tm& local, std::string_view line) const {
  const std::string path = log_dir_ + "/" + DayFileName(local);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string record = Utf8ToGbkLossy(line);
  record.append("\r\n");
  WriteAll(fd, record);
  ::close(fd);
  return true;
}

void EventLog::QueueForPanel(std::string line, const char* failure_note) {
  std::lock_guard<std::mutex> lock(pending_lines_lock_);
  if (pending_lines_.empty()) host_.PostMessage(WM_INFODUMP, 0, 0);
  if (!line.empty()) pending_lines_.push_back(std::move(line));
  if (failure_note != nullptr) pending_lines_.emplace_back(failure_note);
}

void EventLog::Write(LogScope scope, std::string_view message) {
  const std::tm local = LocalNow();
  std::string line = StampedLine(local, message);
  const bool written = AppendToDayFile(local, line);
  if (scope == LogScope::PanelAndFile) {
    QueueForPanel(std::move(line), written ? nullptr : kLogOpenFailed);
  } else if (!written) {
    QueueForPanel(std::string(), kFileOnlyOpenFailed);
  }
}

int EventLog::OnInfoDump() {
  std::lock_guard<std::mutex> lock(pending_lines_lock_);
  while (!pending_lines_.empty()) {
    const std::string& line = pending_lines_.front();
    host_.InfoPanelAppend(line);
    const int count = host_.InfoPanelCount();
    host_.InfoPanelSetTopIndex(count > kVisibleLines ? count - kVisibleLines : 0);
    if (const std::optional<int> width = host_.InfoPanelTextWidth(line)) {
      if (*width > host_.InfoPanelExtent()) host_.SetInfoPanelExtent(*width);
    } else {
      host_.DebugOutput("在Station::OnInfoDump中GetDC失败");
    }
    pending_lines_.pop_front();
  }
  return 0;
}

}  // namespace veltra
