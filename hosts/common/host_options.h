#pragma once
// The command line of both station programs: one table of options, each
// with the hosts that take it, its value and its line of --help, read by one
// parser. The documentation test holds the table against veltra-stationd(8),
// the README and --help.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veltra {

// What either host's command line says; a host leaves what is not its own
// as it is.
struct HostOptions {
  std::optional<std::string> password_file;
  // --cert: "soft" or a certificate's common name; without it the service
  // uses software encryption and the window's dialogs ask.
  std::optional<std::string> certificate;
  std::optional<std::string> pin_file;        // --pin-file
  std::optional<std::string> pkcs11_module;   // --pkcs11-module: none = the default module
  std::optional<std::string> personal_store;  // --cert-store: none = the default folder
  bool no_set_clock = false;
  bool show_version = false;
  bool show_help = false;
  // veltra-stationd's own.
  std::optional<std::string> root;            // --root: the installation; none = the executable's parent
  std::optional<std::string> control_socket;  // --control-socket: none = ROOT/stationd.sock
  bool check_config = false;
  // --metrics-file: where the metrics are written; none: nowhere.
  std::optional<std::string> metrics_file;
  // "ctl COMMAND...": send one command to the running station instead of
  // running one; the words after ctl that are no option.
  std::optional<std::vector<std::string>> control_command;
  bool json = false;  // --json: ctl's answer as JSON
  // "init OPTIONS...": lay out a new instance in --root DIR; the words after
  // init that are no option of the host's.
  std::optional<std::vector<std::string>> init_words;
};

enum class Host : uint8_t {
  Service = 1,  // veltra-stationd
  Window = 2,   // veltra-station
  Both = 3,
};

// The member an option sets: its value, true for a switch, the words of a
// word like ctl (the words after it that are none of the host's options, or
// every word after "--").
using OptionTarget = std::variant<std::optional<std::string> HostOptions::*, bool HostOptions::*,
                                  std::optional<std::vector<std::string>> HostOptions::*>;

struct OptionRow {
  std::string_view name;   // "--password-file", or a word ("ctl")
  std::string_view value;  // "FILE" as --help shows it; empty for a switch
  // --help's text; each '\n' begins a line under the first.
  std::string_view help;
  OptionTarget target;
  Host hosts;
  // Set for a value that must not be empty ("a folder": --root needs a folder).
  std::string_view needs = {};
};

// Every option, in the order --help lists them.
std::span<const OptionRow> HostOptionRows();
bool TakenBy(const OptionRow& row, Host host);
// "--password-file FILE".
std::string OptionLine(const OptionRow& row);

struct ParsedHostOptions {
  std::optional<HostOptions> options;  // nothing when the line is wrong
  std::string error;
};

// The options of the host's rows; "-h" is --help. Qt's own options
// (-platform and the like) are taken out by the window before.
ParsedHostOptions ParseHostOptions(const std::vector<std::string>& args, Host host);

// --help's lines for the host's options.
std::string OptionsHelp(Host host);

}  // namespace veltra
