/*
 * Builds the --help text as one string. The synopsis is folded from the hosts' option table,
 * keeping the options the window host takes, and the same table then gives the option help between
 * fixed paragraphs on folders, dialogs, signals and exit codes.
 */
#include "hosts/desktop/desktop_usage.h"

#include "hosts/common/host_options.h"

namespace veltra::desktop {
namespace {

constexpr const char* kProgram = "usage: veltra-station";
constexpr size_t kSynopsisWidth = 76;

// "[--password-file FILE] [--no-set-clock] ...", wrapped under the name.
std::string Synopsis() {
  // One longer than the 21 characters of kProgram, so 22: a wrapped line starts with 21 spaces and
  // the item's own leading space makes up the last.
  const std::string indent(std::string(kProgram).size() + 1, ' ');
  std::string text = kProgram;
  size_t line_start = 0;
  for (const OptionRow& row : HostOptionRows()) {
    if (!TakenBy(row, Host::Window) || row.name == "--version" || row.name == "--help") continue;
    // Appended piece by piece: GCC 12's Release build misreads "[" + text.
    std::string item(1, '[');
    item += OptionLine(row);
    item += ']';
    // Counts the item with its leading space: with 60 characters on the line an item of 15 still
    // fits, making 76, and one of 16 wraps.
    if (text.size() - line_start + 1 + item.size() > kSynopsisWidth) {
      text += "\n";
      line_start = text.size();
      text += indent.substr(1);
    }
    text += " " + item;
  }
  return text + "\n       veltra-station --version | --help\n";
}

}  // namespace

std::string DesktopUsage() {
  return Synopsis() +
         "\n"
         "Runs the station with its window, from an installation laid out as\n"
         "ROOT/bin (the working directory), ROOT/cfg/NOVAR.ini and ROOT/log;\n"
         "started outside one, from the operator's own, $XDG_DATA_HOME/veltra/station.\n"
         "\n" +
         OptionsHelp(Host::Window) +
         "\n"
         "Qt's own options (such as -platform NAME or -display DISPLAY) are taken\n"
         "as well.\n"
         "\n"
         "Without --password-file the password dialog asks for the password; without\n"
         "--cert (and --pin-file) the certificate and PIN dialogs ask.\n"
         "\n"
         "SIGINT and SIGTERM end the station cleanly, without the exit question,\n"
         "also while a dialog is open.\n"
         "Exit status: 0 after a normal end, 1 when start-up failed, 255 when the\n"
         "station is not configured or the password was cancelled.\n";
}

}  // namespace veltra::desktop
