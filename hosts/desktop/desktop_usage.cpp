#include "hosts/desktop/desktop_usage.h"

#include "hosts/common/host_options.h"

namespace veltra::desktop {

std::string DesktopUsage() {
  return std::string(
             "usage: veltra-station [--password-file FILE] [--no-set-clock]\n"
             "                      [--cert soft|NAME] [--pin-file FILE]\n"
             "                      [--pkcs11-module PATH] [--cert-store DIR]\n"
             "\n"
             "Runs the station with its window, from an installation laid out as\n"
             "ROOT/bin (the working directory), ROOT/cfg/NOVAR.ini and ROOT/log.\n"
             "\n") +
         OptionsHelp(Host::Window) +
         "\n"
         "Without --password-file the password dialog asks for the password; without\n"
         "--cert (and --pin-file) the certificate and PIN dialogs ask.\n"
         "\n"
         "SIGINT and SIGTERM end the station cleanly, without the exit question.\n"
         "Exit status: 0 after a normal end, 1 when start-up failed, 255 when the\n"
         "station is not configured or the password was cancelled.\n";
}

}  // namespace veltra::desktop
