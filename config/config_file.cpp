/*
 * Turns the CONFIG section of an IniFile into a StationSettings record and back, and derives the
 * server list and a log dump from such a record. ReadConfig fetches the keys with fallbacks and
 * limits and leaves the refused ids to ReadRefusedIds, which reports what it shortens or drops as
 * notes instead of failing. WriteConfig changes the IniFile in memory only, so a caller has to
 * save it afterwards. BuildServerList and DumpConfig work from the record alone and never look at
 * the file.
 */
#include "config/config_file.h"

#include "text/gbk_text.h"

namespace veltra {
namespace {

constexpr size_t kAddressCapacity = 15;
constexpr size_t kHostNameCapacity = 253;  // the longest DNS name
constexpr size_t kStationNoCapacity = 15;
// The limit counts GBK bytes before conversion, so the UTF-8 text in the record can be longer: 63
// bytes hold up to 31 two-byte characters, which take 93 bytes as UTF-8 Chinese text.
constexpr size_t kFolderCapacity = 63;
// Room for 30 ids of 64 bytes and the 29 commas between them: 30 * 64 + 29 = 1949.
constexpr size_t kRefuseListCapacity = 1949;

const char* const kGroundName = "地面";
const char* const kSatelliteName = "卫星";

std::string WithFinalSlash(std::string folder) {
  // An empty folder stays empty, because a lone slash would name the root folder.
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder;
}

void ReadRefusedIds(const IniFile& file, ConfigReading& reading) {
  StationSettings& conf = reading.conf;
  conf.refused_count = file.GetInt(kConfigSection, "RefuseFileNum", 0);
  const std::string raw = file.GetRaw(kConfigSection, "RefuseFileName").value_or("");
  const std::vector<std::string> ids = SplitRefusedIds(GbkPrefix(raw, kRefuseListCapacity));
  for (const std::string& id : ids) {
    const std::string utf8 = GbkToUtf8Lossy(id);
    // Going on instead of stopping gives each surplus id its own note: of 33 ids the last three
    // are dropped with three notes. The test comes before the length check, so a surplus id that
    // is also too long is noted once.
    if (conf.refused_ids.size() == static_cast<size_t>(kMaxRefusedIds)) {
      reading.notes.push_back("拒收文件名超过" + std::to_string(kMaxRefusedIds) + "个，忽略'" + utf8 + "'");
      continue;
    }
    // A shortened id still matches every name that holds the whole id.
    const std::string_view kept = GbkPrefix(id, kRefusedIdCapacity);
    if (kept.size() < id.size()) {
      reading.notes.push_back("拒收文件名'" + utf8 + "'超过64个字符，只取前64个字符");
    }
    conf.refused_ids.push_back(GbkToUtf8Lossy(kept));
  }
  // The count follows the ids kept, whatever RefuseFileNum says: a 5 there with ",,AB , CD," ends
  // as 2.
  conf.refused_count = static_cast<int32_t>(conf.refused_ids.size());
}

ServerEntry MakeEntry(const StationSettings& conf, bool ground) {
  ServerEntry entry;
  entry.station_no = conf.station_no;
  entry.address = ground ? conf.ground_address : conf.satellite_address;
  entry.line_name = ground ? kGroundName : kSatelliteName;
  entry.is_ground = ground ? 1 : 0;
  return entry;
}

}  // namespace

std::vector<std::string> SplitRefusedIds(std::string_view gbk_value) {
  std::vector<std::string> ids;
  size_t start = 0;
  // ',' is never a GBK trail byte, so a byte-wise split is safe.
  while (start <= gbk_value.size()) {
    size_t comma = gbk_value.find(',', start);
    // The last piece ends at the end of the text. For "AB,CD" the second pass sets comma to 5 and
    // start to 6, which ends the loop; an empty text makes one pass and yields no id.
    if (comma == std::string_view::npos) comma = gbk_value.size();
    const std::string_view piece = TrimGbk(gbk_value.substr(start, comma - start));
    if (!piece.empty()) ids.emplace_back(piece);
    start = comma + 1;
  }
  return ids;
}

ConfigReading ReadConfig(const IniFile& file) {
  ConfigReading reading;
  StationSettings& conf = reading.conf;
  const char* s = kConfigSection;
  conf.station_no = file.GetText(s, "IPNu", "", kStationNoCapacity);
  conf.ground_address = file.GetText(s, "IPaddr", kDefaultGroundAddress, kAddressCapacity);
  conf.satellite_address = file.GetText(s, "X25addr", kDefaultSatelliteAddress, kAddressCapacity);
  conf.send_folder = file.GetText(s, "SendFilePath", kDefaultSendFilePath, kFolderCapacity);
  conf.receive_folder = file.GetText(s, "RecvFilePath", kDefaultRecvFilePath, kFolderCapacity);
  conf.clear_files_days = file.GetInt(s, "ClearFiles_Day", 0);
  conf.send_type = file.GetInt(s, "SendType", 1);
  // The number is stored without a range check; BuildServerList answers an unknown one with an
  // empty list.
  conf.protocol = file.GetInt(s, "Protocol", 1);
  conf.user_type = file.GetInt(s, "UsrType", 0);
  // The fallback applies only when the key is missing. "Compress=" is present and reads as 0, so
  // it turns the switch off although the default is on.
  conf.compress = file.GetInt(s, "Compress", 1) != 0;
  conf.delete_ok_flag = file.GetInt(s, "DeleteOKFlag", 0) != 0;
  ReadRefusedIds(file, reading);
  conf.tls_min_version = file.GetText(s, "TlsMinVersion", "1.2", kAddressCapacity);
  conf.master_cert_check = file.GetInt(s, "MasterCertCheck", 1) != 0;
  conf.master_cert_name = file.GetText(s, "MasterCertName", "", kHostNameCapacity);
  conf.atomic_delivery = file.GetInt(s, "AtomicDelivery", 0) != 0;
  // Negative numbers read as 0, as in every number of the file: the kernel's sizing.
  conf.receive_buffer_size = file.GetInt(s, "RecvBufferSize", 0);
  return reading;
}

// Keys missing from the section are added in the order of these calls, so reordering them changes
// the layout of a new file. TlsMinVersion is not set here, so a line for it in the file stays as
// it was.
void WriteConfig(IniFile& file, const StationSettings& conf) {
  const char* s = kConfigSection;
  std::string refused;
  for (const std::string& id : conf.refused_ids) {
    // A comma goes before every id but the first, so the value has no empty pieces at its ends. An
    // id that itself held a comma would read back as two.
    if (!refused.empty()) refused.push_back(',');
    refused += id;
  }
  file.Set(s, "IPNu", conf.station_no);
  file.Set(s, "IPaddr", conf.ground_address);
  file.Set(s, "X25addr", conf.satellite_address);
  file.Set(s, "SendFilePath", WithFinalSlash(conf.send_folder));
  file.Set(s, "RecvFilePath", WithFinalSlash(conf.receive_folder));
  file.Set(s, "ClearFiles_Day", std::to_string(conf.clear_files_days));
  file.Set(s, "SendType", std::to_string(conf.send_type));
  file.Set(s, "Protocol", std::to_string(conf.protocol));
  file.Set(s, "UsrType", std::to_string(conf.user_type));
  file.Set(s, "Compress", conf.compress ? "1" : "0");
  file.Set(s, "DeleteOKFlag", conf.delete_ok_flag ? "1" : "0");
  // Taken from the list and not from refused_count, so the number and the names written always
  // agree.
  file.Set(s, "RefuseFileNum", std::to_string(conf.refused_ids.size()));
  file.Set(s, "RefuseFileName", refused);
  file.Set(s, "MasterCertCheck", conf.master_cert_check ? "1" : "0");
  file.Set(s, "MasterCertName", conf.master_cert_name);
  file.Set(s, "AtomicDelivery", conf.atomic_delivery ? "1" : "0");
  file.Set(s, "RecvBufferSize", std::to_string(conf.receive_buffer_size));
}

ServerList BuildServerList(const StationSettings& conf) {
  ServerList list;
  // The order of the pushes is the order of the list: 2 puts ground first and 3 puts satellite
  // first. A -1 in the file arrives here as 0, since the reader turns negatives into 0, and gives
  // satellite alone.
  switch (conf.protocol) {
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

void DumpConfig(const StationSettings& conf, Logger& log) {
  log.LogFileOnly("ConfStr.RecvFilePath=%s", conf.receive_folder.c_str());
  log.LogFileOnly("ConfStr.SendFilePath=%s", conf.send_folder.c_str());
  log.LogFileOnly("ConfStr.IPNu=%s", conf.station_no.c_str());
  log.LogFileOnly("ConfStr.IPaddr=%s", conf.ground_address.c_str());
  log.LogFileOnly("ConfStr.X25addr=%s", conf.satellite_address.c_str());
  log.LogFileOnly("ConfStr.ClearFiles_Day=%d", conf.clear_files_days);
  log.LogFileOnly("ConfStr.SendType=%d", conf.send_type);
  log.LogFileOnly("ConfStr.Protocol=%d", conf.protocol);
  log.LogFileOnly("ConfStr.UsrType=%d", conf.user_type);
  log.LogFileOnly("ConfStr.Compress=%d", conf.compress ? 1 : 0);
  log.LogFileOnly("ConfStr.DeleteOk=%d", conf.delete_ok_flag ? 1 : 0);
  // Prints the stored count, which is right after ReadConfig but stays unchanged when a caller
  // fills refused_ids by hand.
  log.LogFileOnly("ConfStr.RefuseFilenum=%d", conf.refused_count);
  for (const std::string& id : conf.refused_ids) log.LogFileOnly("Refuse File Name=%s", id.c_str());
  log.LogFileOnly("ConfStr.MasterCertCheck=%d", conf.master_cert_check ? 1 : 0);
  log.LogFileOnly("ConfStr.MasterCertName=%s", conf.master_cert_name.c_str());
  log.LogFileOnly("ConfStr.AtomicDelivery=%d", conf.atomic_delivery ? 1 : 0);
  log.LogFileOnly("ConfStr.RecvBufferSize=%d", static_cast<int>(conf.receive_buffer_size));
}

}  // namespace veltra
