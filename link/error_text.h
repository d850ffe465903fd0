#pragma once
// The texts of the link's error codes: the socket errors, kept under their
// Winsock numbers, and the link's own codes 20000 to 20003.

#include <string>

namespace veltra {

std::string ErrorText(int code);

}  // namespace veltra
