#pragma once
// The command line of veltra-stationd.

#include <optional>
#include <string>
#include <vector>

namespace veltra {

struct StationdOptions {
  std::optional<std::string> password_file;
  bool no_set_clock = false;
  bool show_version = false;
  bool show_help = false;
};

struct ParsedOptions {
  std::optional<StationdOptions> options;  // nothing when the line is wrong
  std::string error;
};

ParsedOptions ParseStationdOptions(const std::vector<std::string>& args);
std::string StationdUsage();

}  // namespace veltra
