/*
 * Turns address text into a listening IPv4 TCP socket and names the far end of a connection.
 * ToSockaddr is the one judge of a host: parsing calls it only to reject a bad address, and
 * listening calls it again for the structure it binds. Failures come back as values (an empty
 * optional, a Failure or "?"), not as exceptions.
 */
#include "tools/master/listen_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace veltra {
namespace {

constexpr int kBacklog = 64;

std::optional<sockaddr_in> ToSockaddr(const ListenAddress& address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(address.port);
  if (inet_pton(AF_INET, address.host.c_str(), &sa.sin_addr) != 1) return std::nullopt;
  return sa;
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress address;
  const size_t colon = text.find(':');
  address.host = std::string(text.substr(0, colon));
  // Without a colon, substr(0, npos) took the whole text as the host and the port stays
  // kMasterPort. With one, the rest must be a number to its last character: "7011x" stops
  // from_chars early, and an empty port is an error.
  if (colon != std::string_view::npos) {
    const std::string_view port = text.substr(colon + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    address.port = static_cast<uint16_t>(value);
  }
  if (!ToSockaddr(address)) return std::nullopt;
  return address;
}

Result<UniqueFd> ListenTcp(const ListenAddress& address) {
  const std::optional<sockaddr_in> sa = ToSockaddr(address);
  if (!sa) return Failure{"not an IPv4 address: " + address.host};
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int on = 1;
  // The chain stops at the first call that fails, so errno belongs to that call.
  if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*sa), sizeof *sa) != 0 ||
      ::listen(fd.get(), kBacklog) != 0) {
    return Failure{"cannot listen on " + address.ToString() + ": " + std::strerror(errno)};
  }
  return fd;
}

std::string PeerName(int fd) {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0 ||
      sa.sin_family != AF_INET) {
    return "?";
  }
  char host[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sa.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(sa.sin_port));
}

}  // namespace veltra
