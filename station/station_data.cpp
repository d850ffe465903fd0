#include "station/station_data.h"
#include "platform/version.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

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

// True when the folder exists. A missing one is created and reported missing,
// with a log line when it cannot be made.
bool EnsureFolder(const std::string& path, const char* failure_format, Logger& log, FileSystem& fs) {
  const std::optional<FileInfo> found = fs.Stat(path);
  if (found && found->is_folder) return true;
  if (!fs.MakeFolder(path)) log.Log(failure_format, path.c_str(), static_cast<unsigned>(errno));
  return false;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

void SweepOldFiles(const std::string& folder, int32_t days, Logger& log, Clock& clock, FileSystem& fs) {
  if (days < 1) return;
  const int64_t max_age = static_cast<int64_t>(std::min(days, kMaxSweepDays)) * kSecondsPerDay;
  const std::optional<std::vector<std::string>> names = fs.ListEntries(folder);
  if (!names) return;
  const int64_t now = clock.Now();
  for (const std::string& name : *names) {
    const std::string path = JoinPath(folder, name);
    const std::optional<FileInfo> entry = fs.StatEntry(path);
    if (!entry || entry->is_folder) continue;
    if (now - entry->mtime <= max_age) continue;
    if (fs.Remove(path)) log.Log("旧文件'%s' 被删除!", path.c_str());
  }
}

bool InitStationData(const StationSettings& conf, const std::string& log_folder, Logger& log,
                     StationDisplay& display, Clock& clock, FileSystem& fs) {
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

  if (!EnsureFolder(conf.receive_folder, "错误：不能创建或打开接收文件路径 %s ，错误码 %u !", log, fs)) return false;
  if (!EnsureFolder(conf.send_folder, "错误：不能创建或打开发送文件目录 %s ，错误码 %u !", log, fs)) return false;

  if (conf.clear_files_days != 0) SweepOldFiles(conf.receive_folder, conf.clear_files_days, log, clock, fs);
  SweepOldFiles(log_folder, kLogRetentionDays, log, clock, fs);
  return true;
}

}  // namespace veltra
