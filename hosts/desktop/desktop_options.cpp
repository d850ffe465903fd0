/*
 * Turns the argument list of the desktop station into a DesktopOptions value, or into an error
 * text for the first argument it cannot accept. The parser walks the list once, tries the options
 * that take a value before the plain switches, and returns either options or an error, not both.
 * It only records what was asked for; acting on it, printing the usage text included, is left to
 * the caller.
 */
#include "hosts/desktop/desktop_options.h"

#include "platform/command_line.h"

namespace veltra::desktop {
ParsedDesktopOptions ParseDesktopOptions(const std::vector<std::string>& args) {
  DesktopOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Made anew for each argument, so that a text found in it below belongs to this argument. An
    // option given twice keeps its last value.
    std::string error;
    if (auto value = OptionValue("--password-file", args, i, error)) {
      options.password_file = *value;
    } else if (auto cert = OptionValue("--cert", args, i, error)) {
      options.certificate = *cert;
    } else if (auto pin = OptionValue("--pin-file", args, i, error)) {
      options.pin_file = *pin;
    } else if (auto module = OptionValue("--pkcs11-module", args, i, error)) {
      options.pkcs11_module = *module;
    } else if (auto store = OptionValue("--cert-store", args, i, error)) {
      // Tested after all options with a value and before the switches: an option whose value is
      // wrong or absent then reports its own error and not "unknown option". What was parsed so
      // far is dropped.
      options.personal_store = *store;
    } else if (!error.empty()) {
      return {std::nullopt, error};
    } else if (arg == "--no-set-clock") {
      options.no_set_clock = true;
    } else if (arg == "--version") {
      // This and --help only set a flag and parsing goes on, so "--help --bogus" still ends in an
      // error.
      options.show_version = true;
    } else if (arg == "--help" || arg == "-h") {
      options.show_help = true;
    } else {
      return {std::nullopt, "unknown option: " + arg};
    }
  }
  // An empty argument list comes here directly and yields the defaults.
  return {options, ""};
}

// The text is maintained by hand: an option added to the parser above does not appear here by
// itself.
std::string DesktopUsage() {
  return "usage: veltra-station [--password-file FILE] [--no-set-clock]\n"
         "                      [--cert soft|NAME] [--pin-file FILE]\n"
         "                      [--pkcs11-module PATH] [--cert-store DIR]\n"
         "\n"
         "Runs the station with its window, from an installation laid out as\n"
         "ROOT/bin (the working directory), ROOT/cfg/NOVAR.ini and ROOT/log.\n"
         "\n"
         "  --password-file FILE  the system password is the first line of FILE\n"
         "                        (mode 600); without it the password dialog asks\n"
         "                        for it\n"
         "  --no-set-clock        never change the system clock\n"
         "  --cert soft|NAME      software encryption, or the client certificate with\n"
         "                        this common name; without it the certificate\n"
         "                        dialog asks\n"
         "  --pin-file FILE       the token PIN is the first line of FILE (mode 600);\n"
         "                        a wrong PIN is never tried twice\n"
         "  --pkcs11-module PATH  the PKCS#11 module (default: p11-kit's proxy)\n"
         "  --cert-store DIR      the personal certificate store\n"
         "                        (default: ~/.local/share/veltra/MY)\n"
         "  --version             print the version and exit\n"
         "  --help                print this text and exit\n"
         "\n"
         "SIGINT and SIGTERM end the station cleanly, without the exit question.\n"
         "Exit status: 0 after a normal end, 1 when start-up failed, 255 when the\n"
         "station is not configured or the password was cancelled.\n";
}

}  // namespace veltra::desktop
