#pragma once
// The station's settings as loaded from ../cfg/NOVAR.ini, and the servers
// derived from them. Texts are UTF-8; their capacities are those of the file's
// GBK form.

#include <cstdint>
#include <string>
#include <vector>

namespace veltra {

inline constexpr int kMaxRefusedIds = 30;
inline constexpr size_t kRefusedIdCapacity = 64;  // GBK bytes

struct StationSettings {
  int32_t user_type = 0;
  int32_t clear_files_days = 0;
  std::string ground_address;   // ground server, dotted IPv4
  std::string satellite_address;  // satellite server, dotted IPv4
  std::string station_no;     // station number; empty: not configured
  std::string receive_folder;
  std::string send_folder;
  int32_t protocol = 1;
  int32_t send_type = 1;
  bool compress = true;
  std::vector<std::string> refused_ids;
  int32_t refused_count = 0;
  bool delete_ok_flag = false;
  // Lowest TLS version the link accepts: "1.2" or "1.3", or "1.0"/"1.1" for a
  // master that speaks nothing newer.
  std::string tls_min_version = "1.2";
  // Whether the master's certificate must name the master (MasterCertCheck):
  // the dialled address, or master_cert_name when set (MasterCertName).
  bool master_cert_check = true;
  std::string master_cert_name;
  // Whether a download lives under a hidden temporary name until it is whole
  // and is then renamed to its own (AtomicDelivery), for programs that watch
  // the receive folder.
  bool atomic_delivery = false;
  // SO_RCVBUF of the link's socket in bytes (RecvBufferSize); 0: the
  // kernel's autotuning, which grows the window with the line's round trip.
  int32_t receive_buffer_size = 0;
};

struct ServerEntry {
  std::string station_no;
  std::string address;
  std::string line_name;  // "地面" or "卫星"
  uint8_t is_ground = 0;
};

using ServerList = std::vector<ServerEntry>;

}  // namespace veltra
