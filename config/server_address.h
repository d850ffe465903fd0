#pragma once
// Whether a configured server address is one the station can dial: a dotted
// IPv4 address as inet_pton reads it (four decimal parts of 0 to 255, none
// with a leading zero, nothing around them). The settings dialog, init and
// --check-config ask this, as the station does when it connects.

#include <string_view>

namespace veltra {

[[nodiscard]] bool IsDottedIpv4(std::string_view text);

}  // namespace veltra
