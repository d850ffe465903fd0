/*
 * Matches one argument against one option name, in either spelling.
 */
#include "platform/command_line.h"

namespace veltra {

std::optional<std::string> OptionValue(const std::string& name, const std::vector<std::string>& args, size_t& i,
                                       std::string& error) {
  const std::string& arg = args[i];
  if (arg == name) {
    if (i + 1 >= args.size()) {
      error = name + " needs a value";
      return std::nullopt;
    }
    // Taken as it stands, even if it begins with dashes.
    return args[++i];
  }
  // "--name=" yields an empty value.
  if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
  return std::nullopt;
}

}  // namespace veltra
