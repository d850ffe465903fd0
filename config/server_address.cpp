/*
 * Validates by having inet_pton parse a null-terminated copy, since a string_view may lack the
 * terminator.
 */
#include "config/server_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace veltra {

bool IsDottedIpv4(std::string_view text) {
  in_addr address{};
  return inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

}  // namespace veltra
