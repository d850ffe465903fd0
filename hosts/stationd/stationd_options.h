#pragma once
// The command line of veltra-stationd.

#include <optional>
#include <string>
#include <vector>

namespace veltra {

struct StationdOptions {
  std::optional<std::string> password_file;
  std::string certificate = "soft";      // --cert: "soft" or a certificate's common name
  std::optional<std::string> pin_file;   // --pin-file
  std::optional<std::string> pkcs11_module;   // --pkcs11-module: none = the default module
  std::optional<std::string> personal_store;  // --cert-store: none = the default folder
  std::optional<std::string> root;            // --root: the installation; none = the executable's parent
  std::optional<std::string> control_socket;  // --control-socket: none = ROOT/stationd.sock
  bool no_set_clock = false;
  bool check_config = false;
  // "ctl COMMAND...": send one command to the running station instead of
  // running one; the words after ctl.
  std::optional<std::vector<std::string>> control_command;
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
