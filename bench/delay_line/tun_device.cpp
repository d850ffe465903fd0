/*
 * Opens the TUN control device without blocking and binds the descriptor to the named interface
 * with TUNSETIFF; a failed step puts its reason in error and ends the attempt.
 */
#include "bench/delay_line/tun_device.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace veltra::bench {

UniqueFd OpenTun(const std::string& name, std::string& error) {
  if (name.empty() || name.size() >= IFNAMSIZ) {
    error = "a device name has 1 to 15 bytes: " + name;
    return UniqueFd();
  }
  UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    error = std::string("/dev/net/tun: ") + std::strerror(errno);
    return UniqueFd();
  }
  // Zeroed, so that the name copied in without its terminator still ends in a null byte.
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::memcpy(request.ifr_name, name.data(), name.size());
  if (::ioctl(fd.get(), TUNSETIFF, &request) != 0) {
    error = name + ": " + std::strerror(errno);
    return UniqueFd();
  }
  return fd;
}

}  // namespace veltra::bench
