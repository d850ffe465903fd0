#pragma once
// Reading a password or PIN from a file named on the command line: only a
// regular file that group and others cannot access, and only its first line.

#include <string>
#include <string_view>

#include "platform/secret_text.h"

namespace veltra {

struct SecretFileRead {
  // False when the file cannot be read, is not a regular file, or group or
  // others may access it (a systemd credential is the service's own).
  bool ok = false;
  SecretText text;  // the first line without its line end
};

[[nodiscard]] SecretFileRead ReadSecretFile(const std::string& path);

// Whether group or others may access the file: false too when it is missing.
[[nodiscard]] bool IsOpenToOthers(const std::string& path);

// The box shown for a refused file; kind names it ("PIN文件", "密码文件").
std::string SecretFileRefusal(std::string_view kind, std::string_view path);

}  // namespace veltra
