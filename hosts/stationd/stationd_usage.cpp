/*
 * Puts together the --help text from fixed paragraphs and three lists fetched from elsewhere:
 * OptionsHelp for the options, ControlHelpText for ctl's commands and InitHelpText for init's
 * options. The last two pass through Indented, so they stand below their headings. Building the
 * text prints nothing; the caller decides where it goes.
 */
#include "hosts/stationd/stationd_usage.h"

#include "hosts/common/host_options.h"
#include "hosts/stationd/control_commands.h"
#include "hosts/stationd/init_command.h"

namespace veltra {
namespace {

// Works line by line: "a\nb\n" becomes "  a\n  b\n", and empty input gives an empty string.
std::string Indented(const std::string& lines) {
  std::string indented;
  size_t start = 0;
  while (start < lines.size()) {
    const size_t end = lines.find('\n', start);
    indented += "  " + lines.substr(start, end - start + 1);
    // Moves past the line end just copied; without one, start is set to the size, which ends the
    // loop.
    start = end == std::string::npos ? lines.size() : end + 1;
  }
  return indented;
}

}  // namespace

std::string StationdUsage() {
  return std::string(
             "usage: veltra-stationd [--root DIR] [--password-file FILE] [--no-set-clock]\n"
             "                       [--cert soft|NAME] [--pin-file FILE]\n"
             "                       [--pkcs11-module PATH] [--cert-store DIR]\n"
             "                       [--control-socket PATH] [--metrics-file PATH]\n"
             "       veltra-stationd [--root DIR] [options] --check-config\n"
             "       veltra-stationd ctl COMMAND... [--root DIR] [--control-socket PATH] [--json]\n"
             "       veltra-stationd init --root DIR --station NO --ground IP [--satellite IP]\n"
             "                       [--protocol N] --ca FILE [--user USER]\n"
             "\n"
             "Runs the station without a window, from an installation laid out as\n"
             "ROOT/bin (the working directory), ROOT/cfg/NOVAR.ini and ROOT/log.\n"
             "\n") +
         OptionsHelp(Host::Service) +
         "\n"
         "Without --password-file the password is asked for (no echo) on a terminal,\n"
         "or read as one line from standard input. Without --cert the station uses\n"
         "software encryption.\n"
         "\n"
         "Commands of ctl, sent to the running station:\n" +
         Indented(ControlHelpText()) +
         "ctl exits 0 when the command succeeded, 1 when it was refused or failed,\n"
         "2 when the station could not be reached.\n"
         "\n"
         "Options of init, which lays out DIR (bin, cfg/NOVAR.ini, log, recv, send,\n"
         "ca.cer) for the station, never replacing a configuration, and prints the\n"
         "next steps:\n" +
         Indented(InitHelpText()) +
         "\n"
         "SIGINT and SIGTERM end the station cleanly. Exit status: 0 after a normal\n"
         "end, 1 when start-up failed, 255 when the station is not configured or the\n"
         "password was not given.\n";
}

}  // namespace veltra
