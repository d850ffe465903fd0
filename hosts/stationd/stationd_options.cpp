#include "hosts/stationd/stationd_options.h"

namespace veltra {

ParsedOptions ParseStationdOptions(const std::vector<std::string>& args) {
  StationdOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--password-file") {
      if (i + 1 >= args.size()) return {std::nullopt, "--password-file needs a file name"};
      options.password_file = args[++i];
    } else if (arg.rfind("--password-file=", 0) == 0) {
      options.password_file = arg.substr(sizeof("--password-file=") - 1);
    } else if (arg == "--no-set-clock") {
      options.no_set_clock = true;
    } else if (arg == "--version") {
      options.show_version = true;
    } else if (arg == "--help" || arg == "-h") {
      options.show_help = true;
    } else {
      return {std::nullopt, "unknown option: " + arg};
    }
  }
  return {options, ""};
}

std::string StationdUsage() {
  return "usage: veltra-stationd [--password-file FILE] [--no-set-clock]\n"
         "\n"
         "Runs the station without a window, from an installation laid out as\n"
         "ROOT/bin (the working directory), ROOT/cfg/NOVAR.ini and ROOT/log.\n"
         "\n"
         "  --password-file FILE  the system password is the first line of FILE;\n"
         "                        without it the password is asked for (no echo) on a\n"
         "                        terminal, or read as one line from standard input\n"
         "  --no-set-clock        never change the system clock\n"
         "  --version             print the version and exit\n"
         "  --help                print this text and exit\n"
         "\n"
         "SIGINT and SIGTERM end the station cleanly. Exit status: 0 after a normal\n"
         "end, 1 when start-up failed, 255 when the station is not configured or the\n"
         "password was not given.\n";
}

}  // namespace veltra
