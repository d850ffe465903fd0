#pragma once
// Reading a program's options: "--name VALUE" or "--name=VALUE".

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace veltra {

// The value of the option at args[i] when it is name (i then moves past its
// value); nothing when args[i] is another option. error is set when the
// value is missing.
std::optional<std::string> OptionValue(const std::string& name, const std::vector<std::string>& args, size_t& i,
                                       std::string& error);

}  // namespace veltra
