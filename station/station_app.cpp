#include "station/station_app.h"

#include <csignal>

namespace veltra {

int StationApp::Run(const std::function<void(Station&)>& before_loop, const std::function<void()>& after_loop) {
  // A peer that closes its end must cost a write error, never the process.
  std::signal(SIGPIPE, SIG_IGN);
  Station station(host_, clock_, dialogs_, stores_);
  if (before_loop) before_loop(station);
  // The loop's own result is the status the station gave to Quit; the exit
  // status also covers a start-up that never reached the loop's end.
  static_cast<void>(host_.loop.Run(station));
  if (after_loop) after_loop();
  // The lines logged while the loop closed still reach the panel.
  station.ShowPendingLog();
  return station.ExitStatus();
}

}  // namespace veltra
