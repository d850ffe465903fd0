#pragma once
// The command line of veltra-master: serving (the default), add-station and
// control.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/version.h"
#include "link/cipher_table.h"
#include "link/packet.h"
#include "tools/master/listen_socket.h"
#include "tools/master/password_store.h"

namespace veltra {

inline constexpr int32_t kDefaultNewestVersion = static_cast<int32_t>(kClientVersion);
inline constexpr uint32_t kDefaultIdleSeconds = 10;

struct ServeOptions {
  std::string root;
  ListenAddress listen;
  std::string cert_file;
  std::string key_file;
  std::string client_ca_file;  // empty: no client certificate asked
  int32_t newest_version = kDefaultNewestVersion;
  bool logo = false;
  uint32_t idle_seconds = kDefaultIdleSeconds;
  std::string cipher_table_file;     // empty: the built-in table
  std::string control_path;          // empty: no control socket
  std::string tls_max;               // empty, "1.2" or "1.3"
  std::string log_file;              // empty: standard output only
  PacketFlags data_flags = PF_CHECKSUM;  // of every file data packet
  uint32_t rate = 0;                 // bytes of file data per second; 0: full speed
  uint64_t drop_after_bytes = 0;     // 0: never
  bool no_empty_chunk = false;       // a request from a file's end gets its begin alone
};

// "compress,encrypt,checksum" in any combination, or "none", as PF_ bits.
std::optional<PacketFlags> ParseDataFlags(std::string_view text);

struct AddStationOptions {
  std::string root;
  std::string station;
  std::string password_file;
  uint32_t iterations = kDefaultPbkdf2Iterations;
};

struct ControlClientOptions {
  std::string path;
  std::string line;  // the command words joined by single spaces
};

enum class MasterAction { Serve, AddStation, Control, Help, Version };

struct ParsedCommandLine {
  bool ok = false;
  std::string error;  // when not ok
  MasterAction action = MasterAction::Help;
  ServeOptions serve;
  AddStationOptions add_station;
  ControlClientOptions control;
};

ParsedCommandLine ParseMasterCommandLine(const std::vector<std::string>& args);
std::string MasterUsage();

}  // namespace veltra
