#pragma once
// The texts of the link's error codes: the socket errors, kept under their
// Winsock numbers, and the socket's own codes 20000 to 20003.

#include <string>

#include "net/socket_error_codes.h"

namespace veltra {

std::string ErrorText(SocketError code);

}  // namespace veltra
