#include "config/config_file.h"

#include "text/gbk_text.h"

namespace veltra {
namespace {

constexpr size_t kAddressCapacity = 15;
constexpr size_t kStationNoCapacity = 15;
constexpr size_t kFolderCapacity = 63;
constexpr size_t kRefuseListCapacity = 1949;

const char* const kGroundName = "地面";
const char* const kSatelliteName = "卫星";

std::string WithFinalSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder;
}

void ReadRefusedIds(const IniFile& file, ConfigReading& reading) {
  ConfStr& conf = reading.conf;
  conf.RefuseFilenum = file.GetInt(kConfigSection, "RefuseFileNum", 0);
  const std::string raw = file.GetRaw(kConfigSection, "RefuseFileName").value_or("");
  const std::vector<std::string> ids = SplitRefusedIds(GbkPrefix(raw, kRefuseListCapacity));
  for (const std::string& id : ids) {
    const std::string utf8 = GbkToUtf8Lossy(id);
    if (conf.RefuseFileName.size() == static_cast<size_t>(kMaxRefusedIds)) {
      reading.notes.push_back("拒收文件名超过" + std::to_string(kMaxRefusedIds) + "个，忽略'" + utf8 + "'");
      continue;
    }
    // A shortened id still matches every name that holds the whole id.
    const std::string_view kept = GbkPrefix(id, kRefusedIdCapacity);
    if (kept.size() < id.size()) {
      reading.notes.push_back("拒收文件名'" + utf8 + "'超过64个字符，只取前64个字符");
    }
    conf.RefuseFileName.push_back(GbkToUtf8Lossy(kept));
  }
  conf.RefuseFilenum = static_cast<int32_t>(conf.RefuseFileName.size());
}

ServerEntry MakeEntry(const ConfStr& conf, bool ground) {
  ServerEntry entry;
  entry.StationNo = conf.IPNu;
  entry.Address = ground ? conf.IPaddr : conf.X25addr;
  entry.LineName = ground ? kGroundName : kSatelliteName;
  entry.IsGround = ground ? 1 : 0;
  return entry;
}

}  // namespace

std::vector<std::string> SplitRefusedIds(std::string_view gbk_value) {
  std::vector<std::string> ids;
  size_t start = 0;
  // ',' is never a GBK trail byte, so a byte-wise split is safe.
  while (start <= gbk_value.size()) {
    size_t comma = gbk_value.find(',', start);
    if (comma == std::string_view::npos) comma = gbk_value.size();
    const std::string_view piece = TrimGbk(gbk_value.substr(start, comma - start));
    if (!piece.empty()) ids.emplace_back(piece);
    start = comma + 1;
  }
  return ids;
}

ConfigReading ReadConfig(const IniFile& file) {
  ConfigReading reading;
  ConfStr& conf = reading.conf;
  const char* s = kConfigSection;
  conf.IPNu = file.GetText(s, "IPNu", "", kStationNoCapacity);
  conf.IPaddr = file.GetText(s, "IPaddr", kDefaultGroundAddress, kAddressCapacity);
  conf.X25addr = file.GetText(s, "X25addr", kDefaultSatelliteAddress, kAddressCapacity);
  conf.SendFilePath = file.GetText(s, "SendFilePath", kDefaultSendFilePath, kFolderCapacity);
  conf.RecvFilePath = file.GetText(s, "RecvFilePath", kDefaultRecvFilePath, kFolderCapacity);
  conf.ClearFiles_Day = file.GetInt(s, "ClearFiles_Day", 0);
  conf.SendType = file.GetInt(s, "SendType", 1);
  conf.Protocol = file.GetInt(s, "Protocol", 1);
  conf.UsrType = file.GetInt(s, "UsrType", 0);
  conf.Compress = file.GetInt(s, "Compress", 1) != 0;
  conf.DeleteOk = file.GetInt(s, "DeleteOKFlag", 0) != 0;
  ReadRefusedIds(file, reading);
  conf.TlsMinVersion = file.GetText(s, "TlsMinVersion", "1.2", kAddressCapacity);
  return reading;
}

void WriteConfig(IniFile& file, const ConfStr& conf) {
  const char* s = kConfigSection;
  std::string refused;
  for (const std::string& id : conf.RefuseFileName) {
    if (!refused.empty()) refused.push_back(',');
    refused += id;
  }
  file.Set(s, "IPNu", conf.IPNu);
  file.Set(s, "IPaddr", conf.IPaddr);
  file.Set(s, "X25addr", conf.X25addr);
  file.Set(s, "SendFilePath", WithFinalSlash(conf.SendFilePath));
  file.Set(s, "RecvFilePath", WithFinalSlash(conf.RecvFilePath));
  file.Set(s, "ClearFiles_Day", std::to_string(conf.ClearFiles_Day));
  file.Set(s, "SendType", std::to_string(conf.SendType));
  file.Set(s, "Protocol", std::to_string(conf.Protocol));
  file.Set(s, "UsrType", std::to_string(conf.UsrType));
  file.Set(s, "Compress", conf.Compress ? "1" : "0");
  file.Set(s, "DeleteOKFlag", conf.DeleteOk ? "1" : "0");
  file.Set(s, "RefuseFileNum", std::to_string(conf.RefuseFileName.size()));
  file.Set(s, "RefuseFileName", refused);
}

ServerList BuildServerList(const ConfStr& conf) {
  ServerList list;
  switch (conf.Protocol) {
    case 1:
      list.push_back(MakeEntry(conf, true));
      break;
    case 2:
      list.push_back(MakeEntry(conf, true));
      list.push_back(MakeEntry(conf, false));
      break;
    case 0:
      list.push_back(MakeEntry(conf, false));
      break;
    case 3:
      list.push_back(MakeEntry(conf, false));
      list.push_back(MakeEntry(conf, true));
      break;
    default:
      break;
  }
  return list;
}

void DumpConfig(const ConfStr& conf, EventLog& log) {
  log.LogFileOnly("ConfStr.RecvFilePath=%s", conf.RecvFilePath.c_str());
  log.LogFileOnly("ConfStr.SendFilePath=%s", conf.SendFilePath.c_str());
  log.LogFileOnly("ConfStr.IPNu=%s", conf.IPNu.c_str());
  log.LogFileOnly("ConfStr.IPaddr=%s", conf.IPaddr.c_str());
  log.LogFileOnly("ConfStr.X25addr=%s", conf.X25addr.c_str());
  log.LogFileOnly("ConfStr.ClearFiles_Day=%d", conf.ClearFiles_Day);
  log.LogFileOnly("ConfStr.SendType=%d", conf.SendType);
  log.LogFileOnly("ConfStr.Protocol=%d", conf.Protocol);
  log.LogFileOnly("ConfStr.UsrType=%d", conf.UsrType);
  log.LogFileOnly("ConfStr.Compress=%d", conf.Compress ? 1 : 0);
  log.LogFileOnly("ConfStr.DeleteOk=%d", conf.DeleteOk ? 1 : 0);
  log.LogFileOnly("ConfStr.RefuseFilenum=%d", conf.RefuseFilenum);
  for (const std::string& id : conf.RefuseFileName) log.LogFileOnly("Refuse File Name=%s", id.c_str());
}

}  // namespace veltra
