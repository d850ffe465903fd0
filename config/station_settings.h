#pragma once
// The station's settings as loaded from ../cfg/NOVAR.ini, the table of the
// file's keys, and the servers derived from the settings. Texts are UTF-8;
// their capacities are those of the file's GBK form.
//
// A setting is a member here (its initialiser is the value of a missing key)
// and a row of kSettingRows; reading, writing, the start-up dump and the
// installation check follow the table, and the documentation test checks it
// against NOVAR.ini(5) and the README.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veltra {

// Read capacities, in GBK bytes.
inline constexpr size_t kStationNoCapacity = 15;
inline constexpr size_t kAddressCapacity = 15;
inline constexpr size_t kHostNameCapacity = 253;  // the longest DNS name
inline constexpr size_t kFolderCapacity = 63;     // with the final '/'
inline constexpr size_t kRefuseListCapacity = 1949;
inline constexpr int kMaxRefusedIds = 30;
inline constexpr size_t kRefusedIdCapacity = 64;

struct StationSettings {
  int32_t user_type = 0;
  int32_t clear_files_days = 0;
  std::string ground_address = "127.0.0.1";     // ground server, dotted IPv4
  std::string satellite_address = "127.0.0.2";  // satellite server, dotted IPv4
  std::string station_no;                       // station number; empty: not configured
  std::string receive_folder = "../recv/";
  std::string send_folder = "../send/";
  int32_t protocol = 1;
  int32_t send_type = 1;
  bool compress = true;
  std::vector<std::string> refused_ids;
  int32_t refused_count = 0;
  bool delete_ok_flag = false;
  // Lowest TLS version the link accepts: "1.2" or "1.3", or "1.0"/"1.1" for a
  // master that speaks nothing newer.
  std::string tls_min_version = "1.2";
  // Whether the master's certificate must name the master: the dialled
  // address, or master_cert_name when set.
  bool master_cert_check = true;
  std::string master_cert_name;
  // Whether a download lives under a hidden temporary name until it is whole
  // and is then renamed to its own, for programs that watch the receive folder.
  bool atomic_delivery = false;
  // SO_RCVBUF of the link's socket in bytes; 0: the kernel's autotuning,
  // which grows the window with the line's round trip.
  int32_t receive_buffer_size = 0;
  // Whether closing the desktop station's window hides it in the desktop's
  // tray (where there is one) instead of asking whether to exit.
  bool close_to_tray = false;
};

// How the file holds a setting, with the member it is read into.
// A text, cut to capacity GBK bytes on a character boundary.
struct TextValue {
  std::string StationSettings::*member;
  size_t capacity;
};
// A text written with a final '/'.
struct FolderValue {
  std::string StationSettings::*member;
  size_t capacity;
};
// A decimal number; a negative one reads as 0.
struct NumberValue {
  int32_t StationSettings::*member;
};
// A number: non-zero is on; written and dumped as 1 or 0.
struct SwitchValue {
  bool StationSettings::*member;
};
// Ids separated by commas, each trimmed, empty pieces skipped; at most
// kMaxRefusedIds of kRefusedIdCapacity bytes, each cut or left out with a note.
struct IdListValue {
  std::vector<std::string> StationSettings::*member;
  size_t capacity;  // of the whole value
};
// The count of an IdListValue's ids: the file's number is superseded by the
// count of ids read, and the count is written.
struct IdCountValue {
  int32_t StationSettings::*member;
  std::vector<std::string> StationSettings::*ids;
};
using SettingValue = std::variant<TextValue, FolderValue, NumberValue, SwitchValue, IdListValue, IdCountValue>;

// Where the configuration dialog shows a setting: a section of the dialog,
// a place in the section's grid and the kind of control. A setting in no
// section is not shown; the dialog writes it back as the file held it.
enum class DialogSection : uint8_t { None, Lines, Servers, Station, UserType, Folders, RefusedIds, Options };
enum class DialogControl : uint8_t {
  Edit,          // a labelled field: a text, or a whole number from 0 to most
  Address,       // a labelled field for a dotted IPv4 address
  Folder,        // a labelled field with a folder picker
  Check,         // a check box for a switch
  CheckedIsOne,  // a check box for a number: 1 when checked, else 0
  LineChoice,    // the radio buttons of the lines (Protocol 0 to 3)
  UserTypeBits,  // a check box for each user type's bit
  DayCount,      // a check box with the day count beside it, 0 unchecked
  IdList,        // the list of ids with its field and buttons
};
struct DialogField {
  DialogSection section = DialogSection::None;
  int row = 0;
  int column = 0;
  DialogControl control = DialogControl::Edit;
  std::string_view text;   // the label or the check box's text ('&' marks the mnemonic)
  std::string_view name;   // the control's object name
  bool required = false;   // a text that may not be empty
  int32_t most = 0;        // the largest number allowed
};

struct SettingRow {
  std::string_view key;  // the INI key
  SettingValue value;
  // The start-up dump's name for it ("ConfStr.IPNu" prints "ConfStr.IPNu=..."),
  // and its place among the dump's lines; empty: not dumped.
  std::string_view dump_name;
  int dump_place;
  bool written;  // whether the writer sets it
  DialogField dialog = {};
};

// In the order a new file lists the keys.
inline constexpr SettingRow kSettingRows[] = {
    {"IPNu", TextValue{&StationSettings::station_no, kStationNoCapacity}, "ConfStr.IPNu", 3, true,
     {.section = DialogSection::Station, .text = "小站号", .name = "stationNo", .required = true}},
    {"IPaddr", TextValue{&StationSettings::ground_address, kAddressCapacity}, "ConfStr.IPaddr", 4, true,
     {.section = DialogSection::Servers, .control = DialogControl::Address, .text = "地面服务器&IP地址", .name = "groundAddress"}},
    {"X25addr", TextValue{&StationSettings::satellite_address, kAddressCapacity}, "ConfStr.X25addr", 5, true,
     {.section = DialogSection::Servers, .row = 1, .control = DialogControl::Address, .text = "卫星服务器I&P地址", .name = "satelliteAddress"}},
    {"SendFilePath", FolderValue{&StationSettings::send_folder, kFolderCapacity}, "ConfStr.SendFilePath", 2, true,
     {.section = DialogSection::Folders, .row = 1, .control = DialogControl::Folder, .text = "上传文件路径", .name = "sendFolder"}},
    {"RecvFilePath", FolderValue{&StationSettings::receive_folder, kFolderCapacity}, "ConfStr.RecvFilePath", 1, true,
     {.section = DialogSection::Folders, .control = DialogControl::Folder, .text = "文件接收路径", .name = "receiveFolder"}},
    {"ClearFiles_Day", NumberValue{&StationSettings::clear_files_days}, "ConfStr.ClearFiles_Day", 6, true,
     {.section = DialogSection::Options, .row = 3, .control = DialogControl::DayCount, .text = "自动清除接收路径下的旧文件",
      .name = "clearOldFiles", .most = 32767}},
    {"SendType", NumberValue{&StationSettings::send_type}, "ConfStr.SendType", 7, true,
     {.section = DialogSection::Options, .row = 1, .control = DialogControl::CheckedIsOne, .text = "手动上传", .name = "manualUpload"}},
    {"Protocol", NumberValue{&StationSettings::protocol}, "ConfStr.Protocol", 8, true,
     {.section = DialogSection::Lines, .control = DialogControl::LineChoice, .text = "通信线路", .name = "lines"}},
    {"UsrType", NumberValue{&StationSettings::user_type}, "ConfStr.UsrType", 9, true,
     {.section = DialogSection::UserType, .control = DialogControl::UserTypeBits, .text = "用户类型", .name = "userType"}},
    {"Compress", SwitchValue{&StationSettings::compress}, "ConfStr.Compress", 10, true,
     {.section = DialogSection::Options, .control = DialogControl::Check, .text = "上传自动压缩", .name = "compress"}},
    {"DeleteOKFlag", SwitchValue{&StationSettings::delete_ok_flag}, "ConfStr.DeleteOk", 11, true,
     {.section = DialogSection::Options, .row = 2, .control = DialogControl::Check, .text = "自动删除&OK标志", .name = "deleteOkFlag"}},
    {"RefuseFileNum", IdCountValue{&StationSettings::refused_count, &StationSettings::refused_ids},
     "ConfStr.RefuseFilenum", 12, true},
    {"RefuseFileName", IdListValue{&StationSettings::refused_ids, kRefuseListCapacity}, "Refuse File Name", 13, true,
     {.section = DialogSection::RefusedIds, .control = DialogControl::IdList, .text = "请输入文件标识", .name = "refusedIds"}},
    {"MasterCertCheck", SwitchValue{&StationSettings::master_cert_check}, "ConfStr.MasterCertCheck", 14, true},
    {"MasterCertName", TextValue{&StationSettings::master_cert_name, kHostNameCapacity}, "ConfStr.MasterCertName", 15,
     true},
    // A received file takes its name only once it is whole.
    {"AtomicDelivery", SwitchValue{&StationSettings::atomic_delivery}, "ConfStr.AtomicDelivery", 16, true,
     {.section = DialogSection::Options, .row = 1, .column = 1, .control = DialogControl::Check, .text = "接收完再改名",
      .name = "atomicDelivery"}},
    {"RecvBufferSize", NumberValue{&StationSettings::receive_buffer_size}, "ConfStr.RecvBufferSize", 17, true},
    // Only ever set by hand: the dialog's writes leave the line as it is.
    {"TlsMinVersion", TextValue{&StationSettings::tls_min_version, kAddressCapacity}, "ConfStr.TlsMinVersion", 18,
     false},
    {"CloseToTray", SwitchValue{&StationSettings::close_to_tray}, "ConfStr.CloseToTray", 19, true,
     {.section = DialogSection::Options, .row = 5, .control = DialogControl::Check, .text = "关闭窗口时隐藏到托盘(&T)",
      .name = "closeToTray"}},
};

struct ServerEntry {
  std::string station_no;
  std::string address;
  std::string line_name;  // "地面" or "卫星"
  uint8_t is_ground = 0;
};

using ServerList = std::vector<ServerEntry>;

}  // namespace veltra
