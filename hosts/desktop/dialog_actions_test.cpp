// Every dialog button of the main window opens its real dialog over the
// station.

#include "hosts/desktop/dialog_actions.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <string>
#include <vector>

#include "tests/support/fake_loop.h"
#include "tests/support/fake_system.h"
#include "tests/support/recording_display.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_clock.h"

namespace veltra::desktop {
namespace {

// Boxes answered at once, their texts kept.
class KeptBoxes final : public MessageBoxes {
 public:
  BoxAnswer Show(QWidget*, std::string_view text, std::string_view, BoxStyle) override {
    texts.emplace_back(text);
    return BoxAnswer::Cancel;
  }
  std::vector<std::string> texts;
};

// Runs the action and returns the class of the modal dialog it showed, which
// is then cancelled.
std::string DialogOpenedBy(const std::function<void()>& action) {
  std::string shown;
  QTimer::singleShot(0, [&shown] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    shown = modal->metaObject()->className();
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
  });
  action();
  return shown;
}

TEST(DialogActions, EachButtonOpensItsDialog) {
  test::FakeLoop loop;
  test::RecordingDisplay display;
  test::ScriptedDialogs dialogs;
  test::FakeSystem system;
  test::TestClock clock;
  Station station(StationHost{loop, display, dialogs, system}, clock);
  KeptBoxes boxes;
  QWidget window;
  const DialogActions actions = MakeDialogActions(station, clock, boxes, &window);

  EXPECT_EQ(DialogOpenedBy(actions.receive_list), "veltra::desktop::ReceiveListDialog");
  EXPECT_EQ(DialogOpenedBy(actions.send_list), "veltra::desktop::SendListDialog");
  EXPECT_EQ(DialogOpenedBy(actions.configuration), "veltra::desktop::ConfigurationDialog");
  EXPECT_EQ(DialogOpenedBy(actions.old_file_request), "veltra::desktop::OldFileRequestDialog");
  // The station never started: its send folder is the default one, which
  // is missing here, so the selection lists nothing.
  EXPECT_EQ(DialogOpenedBy(actions.upload), "veltra::desktop::UploadSelectionDialog");
  EXPECT_TRUE(boxes.texts.empty());
}

}  // namespace
}  // namespace veltra::desktop
