/*
 * Turns the argument words into a StationdOptions in one pass from left to right and builds the
 * help text. Parsing ends either with options and an empty error or with no options and a message;
 * nothing is printed and no command is run here. The word ctl ends the pass, because the rest
 * belongs to the command. The help text takes ctl's commands from ControlHelpText and indents them
 * to fit below its own heading.
 */
#include "hosts/stationd/stationd_options.h"

#include "hosts/stationd/control_commands.h"
#include "platform/command_line.h"

namespace veltra {

ParsedOptions ParseStationdOptions(const std::vector<std::string>& args) {
  // Empty values would silently mean "the current folder".
  auto empty_value = [](const std::optional<std::string>& value) { return value && value->empty(); };
  // Starts from the struct's defaults, so an option that is not given keeps them. A repeated
  // option overwrites the earlier value: the last one counts.
  StationdOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    // Bound before OptionValue is handed i, so arg remains the word this round began with in the
    // comparisons further down.
    const std::string& arg = args[i];
    // Fresh for each word, so a non-empty error in the chain below comes from this word.
    std::string error;
    // Each OptionValue call tries one name, and the first that yields a value ends the chain. The
    // loop itself moves on by one word, so stepping over a value given as its own word is left to
    // OptionValue.
    if (auto value = OptionValue("--password-file", args, i, error)) {
      options.password_file = *value;
    } else if (auto cert = OptionValue("--cert", args, i, error)) {
      options.certificate = *cert;
    } else if (auto pin = OptionValue("--pin-file", args, i, error)) {
      options.pin_file = *pin;
    } else if (auto module = OptionValue("--pkcs11-module", args, i, error)) {
      options.pkcs11_module = *module;
    } else if (auto store = OptionValue("--cert-store", args, i, error)) {
      options.personal_store = *store;
    } else if (auto root = OptionValue("--root", args, i, error)) {
      options.root = *root;
    } else if (auto socket = OptionValue("--control-socket", args, i, error)) {
      options.control_socket = *socket;
    } else if (!error.empty()) {
      // Stands after the options with values and before the plain words: an option whose value is
      // at fault yields nothing above, and without this branch it would end as "unknown option"
      // and lose its own message.
      return {std::nullopt, error};
    } else if (arg == "--no-set-clock") {
      options.no_set_clock = true;
    } else if (arg == "--check-config") {
      options.check_config = true;
    } else if (arg == "ctl") {
      // Everything after the word is the command, even words that look like options.
      options.control_command = std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      // For {"--root", "/srv/x", "ctl", "status"} i is 2 and the command is {"status"}. With ctl
      // as the last word the range is empty, which is refused here.
      if (options.control_command->empty()) return {std::nullopt, "ctl needs a command"};
      // Leaves the loop but not the function, so the checks for empty values below also apply to a
      // ctl line.
      break;
    } else if (arg == "--version") {
      // Just sets a flag and parsing goes on, so a wrong option later in the line still makes the
      // whole line an error.
      options.show_version = true;
    } else if (arg == "--help" || arg == "-h") {
      options.show_help = true;
    } else {
      return {std::nullopt, "unknown option: " + arg};
    }
  }
  // Checked after the loop, on the final value: an empty --root followed by a good one is
  // accepted.
  if (empty_value(options.root)) return {std::nullopt, "--root needs a folder"};
  if (empty_value(options.control_socket)) return {std::nullopt, "--control-socket needs a path"};
  return {options, ""};
}

namespace {

// Puts two blanks in front of each line: "a\nb\n" becomes "  a\n  b\n". An empty line gets them
// too, and empty input stays empty.
std::string Indented(const std::string& lines) {
  std::string indented;
  size_t start = 0;
  while (start < lines.size()) {
    const size_t end = lines.find('\n', start);
    // The + 1 takes the line end along, so no separator has to be added back.
    indented += "  " + lines.substr(start, end - start + 1);
    start = end == std::string::npos ? lines.size() : end + 1;
  }
  return indented;
}

}  // namespace

// The text repeats facts held elsewhere, such as the default "soft" in StationdOptions and the
// option names in the parser, so a change there needs one here as well.
std::string StationdUsage() {
  return std::string("usage: veltra-stationd [--root DIR] [--password-file FILE] [--no-set-clock]\n"
         "                       [--cert soft|NAME] [--pin-file FILE]\n"
         "                       [--pkcs11-module PATH] [--cert-store DIR]\n"
         "                       [--control-socket PATH]\n"
         "       veltra-stationd [--root DIR] [options] --check-config\n"
         "       veltra-stationd [--root DIR] [--control-socket PATH] ctl COMMAND...\n"
         "\n"
         "Runs the station without a window, from an installation laid out as\n"
         "ROOT/bin (the working directory), ROOT/cfg/NOVAR.ini and ROOT/log.\n"
         "\n"
         "  --root DIR            the installation (default: the executable's parent\n"
         "                        folder); the station works in DIR/bin and trusts\n"
         "                        DIR/bin/ca.cer, or DIR/ca.cer when that is missing\n"
         "  --password-file FILE  the system password is the first line of FILE\n"
         "                        (mode 600); without it the password is asked for\n"
         "                        (no echo) on a terminal, or read as one line from\n"
         "                        standard input\n"
         "  --no-set-clock        never change the system clock\n"
         "  --cert soft|NAME      software encryption (the default), or the client\n"
         "                        certificate with this common name\n"
         "  --pin-file FILE       the token PIN is the first line of FILE (mode 600);\n"
         "                        a wrong PIN is never tried twice\n"
         "  --pkcs11-module PATH  the PKCS#11 module (default: p11-kit's proxy)\n"
         "  --cert-store DIR      the personal certificate store\n"
         "                        (default: ~/.local/share/veltra/MY)\n"
         "  --control-socket PATH the operator's command socket (default:\n"
         "                        ROOT/stationd.sock; mode 600, owner only)\n"
         "  --check-config        check the installation and exit: 0 when the\n"
         "                        station could start, 1 with one line per problem\n"
         "  --version             print the version and exit\n"
         "  --help                print this text and exit\n"
         "\n"
         "Commands of ctl, sent to the running station:\n") +
         Indented(ControlHelpText()) +
         "ctl exits 0 when the command succeeded, 1 when it was refused or failed,\n"
         "2 when the station could not be reached.\n"
         "\n"
         "SIGINT and SIGTERM end the station cleanly. Exit status: 0 after a normal\n"
         "end, 1 when start-up failed, 255 when the station is not configured or the\n"
         "password was not given.\n";
}

}  // namespace veltra
