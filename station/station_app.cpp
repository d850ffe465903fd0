#include "station/station_app.h"

#include <csignal>

namespace veltra {

int StationApp::Run() {
  // A peer that closes its end must cost a write error, never the process.
  std::signal(SIGPIPE, SIG_IGN);
  Station station(host_, clock_, dialogs_, stores_);
  // The loop's own result is the status the station gave to Quit; the exit
  // status also covers a start-up that never reached the loop's end.
  static_cast<void>(host_.loop.Run(station));
  // The lines logged while the loop closed still reach the panel.
  station.ShowPendingLog();
  return station.ExitStatus();
}

}  // namespace veltra
