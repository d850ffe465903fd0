#pragma once
// The system password as the master gets it: GBK, converted without leaving
// a copy behind in freed memory.

#include <optional>
#include <string_view>

#include "platform/secret_text.h"

namespace veltra {

// Nothing when the password has a character GBK lacks.
[[nodiscard]] std::optional<SecretText> PasswordToGbk(std::string_view utf8);

}  // namespace veltra
