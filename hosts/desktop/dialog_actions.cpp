#include "hosts/desktop/dialog_actions.h"

#include "config/config_file.h"
#include "hosts/desktop/dialogs/configuration_dialog.h"
#include "hosts/desktop/dialogs/file_list_dialogs.h"

namespace veltra::desktop {

DialogActions MakeDialogActions(Station& station, Clock& clock, MessageBoxes& boxes, QWidget* window) {
  DialogActions actions;
  actions.receive_list = [&station, &clock, &boxes, window] {
    RunReceiveList(station.transfers(), clock, boxes, window);
  };
  actions.send_list = [&station, &boxes, window] {
    RunSendList(station.transfers(), station.upload_preparation(), boxes, window);
  };
  // The dialog opens with what the file holds; what it writes takes effect at
  // the next start, as it says when that differs from the running settings.
  actions.configuration = [&station, &boxes, window] {
    static_cast<void>(RunConfigurationDialog(station.settings(), kConfigPath, station.transfers().fs(), boxes, window));
  };
  actions.upload = [&station, &boxes, window] {
    RunUploadSelection(station.settings().send_folder, station.transfers().fs(), station.upload_preparation(), boxes,
                       window);
  };
  actions.old_file_request = [&station, &clock, &boxes, window] {
    RunOldFileRequest(station.transfers(), clock, boxes, window);
  };
  return actions;
}

}  // namespace veltra::desktop
