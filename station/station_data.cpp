#include "station/station_data.h"
#include "platform/version.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "config/config_file.h"

namespace veltra {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

std::string UserTypeText(int32_t usr_type) {
  switch (usr_type) {
    case 1:
      return "销售代理人";
    case 2:
      return "基金管理人";
    case 3:
      return "销售代理人/基金管理人";
    default:
      return "";
  }
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when the folder exists. A missing one is created and reported missing,
// with a log line when it cannot be made.
bool EnsureFolder(const std::string& path, const char* failure_format, Logger& log) {
  if (IsDirectory(path)) return true;
  if (::mkdir(path.c_str(), 0755) != 0) log.Log(failure_format, path.c_str(), static_cast<unsigned>(errno));
  return false;
}

std::string JoinPath(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

void SweepOldFiles(const std::string& folder, int32_t days, Logger& log, Clock& clock) {
  if (days < 1) return;
  const int64_t max_age = static_cast<int64_t>(std::min(days, kMaxSweepDays)) * kSecondsPerDay;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return;
  const int64_t now = clock.Now();
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = JoinPath(folder, entry->d_name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (now - static_cast<int64_t>(st.st_mtime) <= max_age) continue;
    if (::unlink(path.c_str()) == 0) log.Log("旧文件'%s' 被删除!", path.c_str());
  }
}

bool InitStationData(const StationSettings& conf, const std::string& log_folder, Logger& log,
                     StationDisplay& display, Clock& clock) {
  // The zone is set before the first line, so that every line is stamped in
  // the station's time and lands in the same day's file; a failure is still
  // told where it always was, after the parameters.
  const bool zone_fixed = FixStationTimeZone();
  log.Log("欢迎使用Veltra系统 (%d)", static_cast<int>(kClientVersion));
  log.Log("*--------------------------------------*");
  log.LogFileOnly("系统参数");
  DumpConfig(conf, log);
  if (!zone_fixed) log.Log("时区设置不对!");

  display.SetText(DisplayText::StationNo, "小站号:" + conf.station_no);
  display.SetText(DisplayText::UserType, UserTypeText(conf.user_type));
  display.RefreshTexts();

  if (!EnsureFolder(conf.receive_folder, "错误：不能创建或打开接收文件路径 %s ，错误码 %u !", log)) return false;
  if (!EnsureFolder(conf.send_folder, "错误：不能创建或打开发送文件目录 %s ，错误码 %u !", log)) return false;

  if (conf.clear_files_days != 0) SweepOldFiles(conf.receive_folder, conf.clear_files_days, log, clock);
  SweepOldFiles(log_folder, kLogRetentionDays, log, clock);
  return true;
}

}  // namespace veltra
