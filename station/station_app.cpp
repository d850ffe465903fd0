#include "station/station_app.h"

#include <csignal>

#include "station/station.h"

namespace veltra {

int StationApp::Run() {
  // A peer that closes its end must cost a write error, never the process.
  std::signal(SIGPIPE, SIG_IGN);
  Station station(host_, clock_, dialogs_, stores_);
  host_.RunModal(station);
  return station.ExitStatus();
}

}  // namespace veltra
