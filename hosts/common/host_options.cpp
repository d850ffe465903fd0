/*
 * Reads the command line of either host from a single table, and prints the help text from the
 * same rows. ParseHostOptions walks the words once and offers each to the value options, then to
 * the switches, then to the words that collect the rest of the line. The kind of member a row
 * points to decides which of these readers handles it, and TakenBy hides the rows of the other
 * host. Checks that need the whole line, such as a command without words or an empty path, come
 * after the walk. The result holds either the filled options or an error text.
 */
#include "hosts/common/host_options.h"

#include <algorithm>

#include "platform/command_line.h"

namespace veltra {
namespace {

using O = HostOptions;

// The member pointer in a row does double duty: it is where the result goes, and its type tells
// the parser whether the row takes a value, is a switch or collects words. A new option of one of
// these kinds therefore needs a member and a row, but no change to the parser. Rows that leave out
// the last field get an empty needs, so EmptyValueError passes over them.
constexpr OptionRow kRows[] = {
    {"--root", "DIR",
     "the installation (default: the executable's parent\n"
     "folder); the station works in DIR/bin and trusts\n"
     "DIR/bin/ca.cer, or DIR/ca.cer when that is missing",
     &O::root, Host::Service, "a folder"},
    {"--password-file", "FILE", "the system password is the first line of FILE\n(mode 600)", &O::password_file,
     Host::Both},
    {"--no-set-clock", "", "never change the system clock", &O::no_set_clock, Host::Both},
    {"--cert", "soft|NAME", "software encryption, or the client certificate with\nthis common name", &O::certificate,
     Host::Both},
    {"--pin-file", "FILE", "the token PIN is the first line of FILE (mode 600);\na wrong PIN is never tried twice",
     &O::pin_file, Host::Both},
    {"--pkcs11-module", "PATH", "the PKCS#11 module (default: p11-kit's proxy)", &O::pkcs11_module, Host::Both},
    {"--cert-store", "DIR", "the personal certificate store\n(default: ~/.local/share/veltra/MY)", &O::personal_store,
     Host::Both},
    {"--control-socket", "PATH", "the operator's command socket (default:\nROOT/stationd.sock; mode 600, owner only)",
     &O::control_socket, Host::Service, "a path"},
    {"--metrics-file", "PATH",
     "write the metrics in the Prometheus text format to\nPATH (every 15 s and at the exit)",
     &O::metrics_file, Host::Service, "a path"},
    {"--check-config", "",
     "check the installation and exit, one line per\nproblem, with the status the station would end with:\n"
     "0 when it could start, 255 not configured or no\npassword, 1 for the rest",
     &O::check_config, Host::Service},
    {"ctl", "COMMAND...", "send one command to the running station (below);\nthe options may come before or after it",
     &O::control_command, Host::Service},
    {"--json", "", "ctl's status, received and sent as JSON", &O::json, Host::Service},
    {"init", "OPTIONS...", "lay out a new instance in --root DIR (below)", &O::init_words, Host::Service},
    {"--version", "", "print the version and exit", &O::show_version, Host::Both},
    {"--help", "", "print this text and exit", &O::show_help, Host::Both},
};

// Where --help's texts begin.
constexpr size_t kHelpColumn = 24;

// Finds a switch by its exact name. The test on the target's type keeps rows with a value or with
// collected words out, so the caller may std::get the bool member without a further check. The
// pointer refers to the static table and stays valid.
const OptionRow* SwitchRow(const std::string& arg, Host host) {
  const std::string name = arg == "-h" ? "--help" : arg;
  for (const OptionRow& row : kRows) {
    if (TakenBy(row, host) && row.name == name && std::holds_alternative<bool HostOptions::*>(row.target)) return &row;
  }
  return nullptr;
}

// Takes args[i] when it is one of the host's options with a value; error
// says when the value is missing.
bool TakeValue(const std::vector<std::string>& args, size_t& i, Host host, HostOptions& options, std::string& error) {
  // Two outcomes return false: no row matched, or a row matched but its value is missing. Only a
  // non-empty error tells them apart, so the caller must look at it before it tries anything else
  // with the word.
  for (const OptionRow& row : kRows) {
    const auto* target = std::get_if<std::optional<std::string> HostOptions::*>(&row.target);
    if (target == nullptr || !TakenBy(row, host)) continue;
    if (std::optional<std::string> value = OptionValue(std::string(row.name), args, i, error)) {
      // A repeated option overwrites the earlier value, so the last one on the line wins.
      options.*(*target) = std::move(*value);
      return true;
    }
    if (!error.empty()) return false;
  }
  return false;
}

// The word whose row takes the rest of the line (ctl).
const OptionRow* RestRow(const std::string& arg, Host host) {
  // Compares the whole word, so ctl is found only when it stands as a word of its own.
  // ParseHostOptions calls this only until the first such word has been found.
  for (const OptionRow& row : kRows) {
    if (TakenBy(row, host) && row.name == arg &&
        std::holds_alternative<std::optional<std::vector<std::string>> HostOptions::*>(row.target)) {
      return &row;
    }
  }
  return nullptr;
}

// Empty values would silently mean "the current folder".
std::string EmptyValueError(const HostOptions& options, Host host) {
  // Looks at the finished options instead of the words, so "--root=" and "--root" followed by an
  // empty word give the same message: "--root needs a folder". An option that was not given holds
  // no value and passes.
  for (const OptionRow& row : kRows) {
    const auto* target = std::get_if<std::optional<std::string> HostOptions::*>(&row.target);
    if (target == nullptr || row.needs.empty() || !TakenBy(row, host)) continue;
    const std::optional<std::string>& value = options.*(*target);
    if (value && value->empty()) return std::string(row.name) + " needs " + std::string(row.needs);
  }
  return "";
}

}  // namespace

// The span views the static table, so callers may keep it.
std::span<const OptionRow> HostOptionRows() { return kRows; }

// The hosts are bits: Both is 3, so 3 & 1 and 3 & 2 are both non-zero, while a Service row (1)
// gives 0 for Window (2).
bool TakenBy(const OptionRow& row, Host host) {
  return (static_cast<uint8_t>(row.hosts) & static_cast<uint8_t>(host)) != 0;
}

std::string OptionLine(const OptionRow& row) {
  return row.value.empty() ? std::string(row.name) : std::string(row.name) + " " + std::string(row.value);
}

// Options may stand before, between or after the words of ctl. For "ctl upload --root=/r a.txt",
// ctl sets rest, upload is collected, --root goes to the options and a.txt is collected, leaving
// the command "upload a.txt". On an error the options read so far are discarded.
ParsedHostOptions ParseHostOptions(const std::vector<std::string>& args, Host host) {
  HostOptions options;
  // Once a word like ctl has come, the words that are no option of the
  // host's are its own; after "--" every word is.
  const OptionRow* rest = nullptr;
  std::vector<std::string> rest_words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Tested before the options, and only once a collecting word has come; a "--" ahead of it ends
    // up as an unknown option. The "--" itself is dropped, and what follows is copied unread, so
    // "--root" and "-h" can be passed as plain words.
    if (rest != nullptr && arg == "--") {
      rest_words.insert(rest_words.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    std::string error;
    if (TakeValue(args, i, host, options, error)) continue;
    if (!error.empty()) return {std::nullopt, error};
    // Switches are tried before the word is collected, so in "ctl received --json" the last word
    // sets json and does not reach the command.
    if (const OptionRow* row = SwitchRow(arg, host)) {
      options.*std::get<bool HostOptions::*>(row->target) = true;
    } else if (rest != nullptr) {
      // This branch comes before RestRow, so a second ctl or an init after ctl is just another
      // word of the command.
      rest_words.push_back(arg);
    } else if ((rest = RestRow(arg, host)) == nullptr) {
      return {std::nullopt, "unknown option: " + arg};
    }
  }
  if (rest != nullptr) {
    // The message is built from the row: name "ctl" and value "COMMAND..." give "ctl needs
    // COMMAND...". This check runs before the one for empty values, so "ctl --root=" reports the
    // missing command.
    if (rest_words.empty()) return {std::nullopt, std::string(rest->name) + " needs " + std::string(rest->value)};
    options.*std::get<std::optional<std::vector<std::string>> HostOptions::*>(rest->target) = std::move(rest_words);
  }
  if (std::string error = EmptyValueError(options, host); !error.empty()) return {std::nullopt, error};
  return {options, ""};
}

std::string OptionsHelp(Host host) {
  std::string text;
  for (const OptionRow& row : kRows) {
    if (!TakenBy(row, host)) continue;
    std::string line = "  " + OptionLine(row);
    // Pads to column 24 but keeps at least one space after a longer name. "  --control-socket
    // PATH" is 23 characters, so it gets exactly one.
    line.resize(std::max(line.size() + 1, kHelpColumn), ' ');
    std::string_view help = row.help;
    // Each pass writes the text up to a newline and then drops it. After the first pass the
    // option's name is replaced by 24 blanks, which aligns the following lines; the piece after
    // the last newline is written below the loop.
    for (size_t end; (end = help.find('\n')) != std::string_view::npos; help.remove_prefix(end + 1)) {
      text += line + std::string(help.substr(0, end)) + "\n";
      line.assign(kHelpColumn, ' ');
    }
    text += line + std::string(help) + "\n";
  }
  return text;
}

}  // namespace veltra
