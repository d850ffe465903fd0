#include "station/station_app.h"

#include <csignal>

#include "station/backup_dlg.h"

namespace veltra {

bool CStationApp::InitInstance() {
  // A peer that closes its end must cost a write error, never the process.
  std::signal(SIGPIPE, SIG_IGN);
  CBackupDlg station(host_, clock_, dialogs_, stores_);
  host_.RunModal(station);
  exit_status_ = station.ExitStatus();
  return false;
}

}  // namespace veltra
