#pragma once
// The master's listening TCP socket on one IPv4 address.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "tools/master/status.h"

namespace veltra {

inline constexpr uint16_t kMasterPort = 7011;

struct ListenAddress {
  std::string host;  // dotted IPv4
  uint16_t port = kMasterPort;

  std::string ToString() const { return host + ":" + std::to_string(port); }
};

// "ADDR" or "ADDR:PORT" with a dotted IPv4 address and a port of 1 to 65535;
// nothing when the text is anything else.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// A non-blocking socket listening on the address, with SO_REUSEADDR so that a
// master can be started again at once on the address it just left.
Result<UniqueFd> ListenTcp(const ListenAddress& address);

// "ADDR:PORT" of the far end of a connected socket.
std::string PeerName(int fd);

}  // namespace veltra
