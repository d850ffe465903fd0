#pragma once
// The main window's dialog buttons, each opening its dialog over the running
// station.

#include <QWidget>

#include "hosts/desktop/dialogs/message_boxes.h"
#include "hosts/desktop/main_window.h"
#include "platform/clock.h"
#include "station/station.h"

namespace veltra::desktop {

// The station, the clock, the boxes and the window must outlive the actions.
DialogActions MakeDialogActions(Station& station, Clock& clock, MessageBoxes& boxes, QWidget* window);

}  // namespace veltra::desktop
