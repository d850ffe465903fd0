/*
 * Moves settings between an IniFile and a StationSettings record, with kSettingRows saying which
 * keys exist. Each row holds a variant that points to a member of the record, and reading, writing
 * and dumping each visit it. Reading passes over the table twice, first for the values and then
 * for the derived id count. Writing changes the IniFile in memory; saving it is left to the
 * caller.
 */
#include "config/config_file.h"

#include <algorithm>

#include "text/gbk_text.h"

namespace veltra {
namespace {

const char* const kGroundName = "地面";
const char* const kSatelliteName = "卫星";

// The visitor of std::visit made of one lambda for each kind of value.
template <class... Kinds>
struct EachKind : Kinds... {
  using Kinds::operator()...;
};
// Lets EachKind{...} deduce its bases from the lambdas passed in, whose types have no name to
// write out.
template <class... Kinds>
EachKind(Kinds...) -> EachKind<Kinds...>;

// An empty folder stays empty, since a slash would turn it into the root folder "/".
std::string WithFinalSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder;
}

std::string JoinedIds(const std::vector<std::string>& ids) {
  std::string joined;
  for (const std::string& id : ids) {
    if (!joined.empty()) joined.push_back(',');
    joined += id;
  }
  return joined;
}

// The value is cut, split and trimmed as GBK, because both capacities count GBK bytes and not
// UTF-8 ones.
void ReadRefusedIds(const IniFile& file, std::string_view key, const IdListValue& value, ConfigReading& reading) {
  std::vector<std::string>& kept_ids = reading.conf.*value.member;
  const std::string raw = file.GetRaw(kConfigSection, key).value_or("");
  for (const std::string& id : SplitRefusedIds(GbkPrefix(raw, value.capacity))) {
    const std::string utf8 = GbkToUtf8Lossy(id);
    // The loop goes on past the limit so that each further id gets its own note: 33 ids give 30
    // kept and 3 notes.
    if (kept_ids.size() == static_cast<size_t>(kMaxRefusedIds)) {
      reading.notes.push_back("拒收文件名超过" + std::to_string(kMaxRefusedIds) + "个，忽略'" + utf8 + "'");
      continue;
    }
    // A shortened id still matches every name that holds the whole id.
    const std::string_view kept = GbkPrefix(id, kRefusedIdCapacity);
    if (kept.size() < id.size()) {
      reading.notes.push_back("拒收文件名'" + utf8 + "'超过64个字符，只取前64个字符");
    }
    kept_ids.push_back(GbkToUtf8Lossy(kept));
  }
}

void ReadSetting(const IniFile& file, const SettingRow& row, ConfigReading& reading) {
  StationSettings& conf = reading.conf;
  const char* s = kConfigSection;
  // The member's present value is the fallback, so a missing key leaves the default, while a key
  // that is there but empty gives an empty text, 0 or off. Switches go through GetInt, so 7 is on
  // and -1, which reads as 0, is off.
  std::visit(EachKind{
                 [&](const TextValue& v) { conf.*v.member = file.GetText(s, row.key, conf.*v.member, v.capacity); },
                 [&](const FolderValue& v) { conf.*v.member = file.GetText(s, row.key, conf.*v.member, v.capacity); },
                 [&](const NumberValue& v) { conf.*v.member = file.GetInt(s, row.key, conf.*v.member); },
                 [&](const SwitchValue& v) { conf.*v.member = file.GetInt(s, row.key, conf.*v.member ? 1 : 0) != 0; },
                 [&](const IdListValue& v) { ReadRefusedIds(file, row.key, v, reading); },
                 // Superseded: CountIds sets it once the ids are read.
                 [](const IdCountValue&) {},
             },
             row.value);
}

// Takes the count from the ids that were kept, so RefuseFileNum=5 beside two ids ends as 2.
void CountIds(const SettingRow& row, StationSettings& conf) {
  if (const auto* count = std::get_if<IdCountValue>(&row.value)) {
    conf.*count->member = static_cast<int32_t>((conf.*count->ids).size());
  }
}

// Texts as they are held (a folder without the slash the writer adds),
// numbers in decimal, switches as 1 or 0, a list one line for each id.
void DumpSetting(const SettingRow& row, const StationSettings& conf, Logger& log) {
  const std::string name(row.dump_name);
  auto line = [&](const std::string& value) { log.LogFileOnly("%s=%s", name.c_str(), value.c_str()); };
  std::visit(EachKind{
                 [&](const TextValue& v) { line(conf.*v.member); },
                 [&](const FolderValue& v) { line(conf.*v.member); },
                 [&](const NumberValue& v) { line(std::to_string(conf.*v.member)); },
                 [&](const SwitchValue& v) { line(conf.*v.member ? "1" : "0"); },
                 [&](const IdListValue& v) {
                   for (const std::string& id : conf.*v.member) line(id);
                 },
                 [&](const IdCountValue& v) { line(std::to_string(conf.*v.member)); },
             },
             row.value);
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
    // The last piece ends with the value; start then becomes size + 1 and the loop stops. For
    // "AB,CD" the pieces begin at 0 and 3, and start ends at 6.
    if (comma == std::string_view::npos) comma = gbk_value.size();
    const std::string_view piece = TrimGbk(gbk_value.substr(start, comma - start));
    if (!piece.empty()) ids.emplace_back(piece);
    start = comma + 1;
  }
  return ids;
}

// The count comes from the list's size and not from the count member, so the two written keys
// agree even if CountIds has not run. std::visit needs one return type from the lambdas, hence the
// std::string around the switch text.
std::string WrittenValue(const SettingRow& row, const StationSettings& conf) {
  return std::visit(EachKind{
                        [&](const TextValue& v) { return conf.*v.member; },
                        [&](const FolderValue& v) { return WithFinalSlash(conf.*v.member); },
                        [&](const NumberValue& v) { return std::to_string(conf.*v.member); },
                        [&](const SwitchValue& v) { return std::string(conf.*v.member ? "1" : "0"); },
                        [&](const IdListValue& v) { return JoinedIds(conf.*v.member); },
                        [&](const IdCountValue& v) { return std::to_string((conf.*v.ids).size()); },
                    },
                    row.value);
}

ConfigReading ReadConfig(const IniFile& file) {
  ConfigReading reading;
  for (const SettingRow& row : kSettingRows) ReadSetting(file, row, reading);
  // A count row may stand before its id row in the table, so counting waits until the ids are
  // read.
  for (const SettingRow& row : kSettingRows) CountIds(row, reading.conf);
  return reading;
}

void WriteConfig(IniFile& file, const StationSettings& conf) {
  for (const SettingRow& row : kSettingRows) {
    // For a row that is not written, such as TlsMinVersion, the file keeps the line it has.
    if (row.written) file.Set(kConfigSection, row.key, WrittenValue(row, conf));
  }
}

ServerList BuildServerList(const StationSettings& conf) {
  const ServerEntry ground = MakeEntry(conf, true);
  const ServerEntry satellite = MakeEntry(conf, false);
  switch (conf.protocol) {
    case 0: return {satellite};
    case 1: return {ground};
    case 2: return {ground, satellite};
    case 3: return {satellite, ground};
    default: return {};
  }
}

std::vector<const SettingRow*> DumpedRows() {
  std::vector<const SettingRow*> dumped;
  for (const SettingRow& row : kSettingRows) {
    // The pointers lead into kSettingRows itself, because row is a reference and not a copy.
    if (!row.dump_name.empty()) dumped.push_back(&row);
  }
  // std::sort may swap equal elements, so the order is fixed only while each dumped row has its
  // own dump_place.
  std::sort(dumped.begin(), dumped.end(),
            [](const SettingRow* a, const SettingRow* b) { return a->dump_place < b->dump_place; });
  return dumped;
}

void DumpConfig(const StationSettings& conf, Logger& log) {
  for (const SettingRow* row : DumpedRows()) DumpSetting(*row, conf, log);
}

}  // namespace veltra
