#pragma once
// A TUN device of this process: raw IP packets, no packet-information
// header. The device exists while the descriptor is open and goes with it;
// it may be moved to another network namespace meanwhile (ip link set NAME
// netns NS) and the descriptor keeps working.

#include <string>

#include "platform/unique_fd.h"

namespace veltra::bench {

// Makes the device NAME (at most 15 bytes), non-blocking; an invalid
// descriptor and the reason in error when it cannot.
[[nodiscard]] UniqueFd OpenTun(const std::string& name, std::string& error);

}  // namespace veltra::bench
