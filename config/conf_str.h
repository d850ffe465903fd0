#pragma once
// The station's settings as loaded from ../cfg/NOVAR.ini, and the servers
// derived from them. Texts are UTF-8; their capacities are those of the file's
// GBK form.

#include <cstdint>
#include <string>
#include <vector>

namespace veltra {

inline constexpr uint32_t ClientVersion = 20070816;

inline constexpr int kMaxRefusedIds = 30;
inline constexpr size_t kRefusedIdCapacity = 64;  // GBK bytes

struct ConfStr {
  int32_t UsrType = 0;
  int32_t ClearFiles_Day = 0;
  std::string IPaddr;   // ground server, dotted IPv4
  std::string X25addr;  // satellite server, dotted IPv4
  std::string IPNu;     // station number; empty: not configured
  std::string RecvFilePath;
  std::string SendFilePath;
  int32_t Protocol = 1;
  int32_t SendType = 1;
  bool Compress = true;
  std::vector<std::string> RefuseFileName;
  int32_t RefuseFilenum = 0;
  bool DeleteOk = false;
  // Lowest TLS version the link accepts: "1.2" or "1.3", or "1.0"/"1.1" for a
  // master that speaks nothing newer.
  std::string TlsMinVersion = "1.2";
};

struct ServerEntry {
  std::string StationNo;
  std::string Address;
  std::string LineName;  // "地面" or "卫星"
  uint8_t IsGround = 0;
};

using ServerList = std::vector<ServerEntry>;

}  // namespace veltra
