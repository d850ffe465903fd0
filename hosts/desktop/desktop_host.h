#pragma once
// The desktop host: Qt's event loop on the main thread is the station's loop
// thread (posted work arrives as queued calls, the timers are QTimers, USB
// device changes and SIGINT/SIGTERM come through socket notifiers), the main
// window is the display, with the tray's status and the desktop's
// notifications beside it, Qt dialogs answer the questions, and the
// desktop's opener opens received notices.
//
// Every modal dialog runs through RunModal. SIGINT or SIGTERM while one is
// open closes it (and every one under it) and ends the station as ever
// (its orderly shutdown, exit status 0), before the code that opened the
// dialog sees it end: that code would take the close for the operator's
// cancel (the certificate choice logs one, the configuration dialog's
// question writes the file).

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "credentials/token_device_monitor.h"
#include "hosts/common/host_options.h"
#include "hosts/common/host_start.h"
#include "hosts/desktop/dialogs/message_boxes.h"
#include "hosts/desktop/main_window.h"
#include "hosts/desktop/station_tray.h"
#include "platform/event_loop.h"
#include "platform/mutex.h"
#include "platform/station_dialogs.h"
#include "platform/station_display.h"
#include "platform/system_services.h"
#include "platform/unique_fd.h"
#include "station/station.h"

class QDialog;
class QMessageBox;
class QSocketNotifier;
class QTimer;

namespace veltra::desktop {

class DesktopHost final : public EventLoop, public StationDisplay, public StationDialogs, public HostSystem {
 public:
  // A QApplication must exist; BlockCloseSignals must have run before it,
  // since it may start threads of its own.
  // notifier: the desktop's notification service unless a test gives another.
  explicit DesktopHost(HostOptions options, std::unique_ptr<DesktopNotifier> notifier = nullptr);
  ~DesktopHost() override;
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  StationHost AsStationHost() { return StationHost{*this, *this, *this, *this}; }
  MainWindow& window() { return *window_; }
  StationTray& tray() { return *tray_; }
  // The boxes and dialogs of the desktop's dialogs, run through RunModal.
  MessageBoxes& boxes() { return boxes_; }
  // Whether the window's close box hides it in the tray (asked at each
  // close: the settings are read at start-up); only where there is a tray.
  void SetCloseToTray(std::function<bool()> close_to_tray) { close_to_tray_ = std::move(close_to_tray); }

  // Runs a dialog of the host modally; see above for a close signal meanwhile.
  int RunModal(QDialog& dialog);

  // EventLoop.
  int Run(LoopClient& client) override;
  void Quit(int status) override;
  bool Post(std::function<void()> work) override EXCLUDES(posted_lock_);
  bool StartTimer(LoopTimer timer, std::chrono::milliseconds interval) override;
  void StopTimer(LoopTimer timer) override;

  // StationDisplay.
  void SetUpMainWindow() override;
  void ReleaseMainWindow() override;
  void SetText(DisplayText which, std::string_view text) override;
  void AddFile(DisplayList list, std::string_view name) override;
  void ShowLogo() override { window_->ShowLogo(); }
  void ShowStatusLight(StatusLight picture) override;
  void EnableLinkButtons(bool enabled) override;
  void PlayQuestionSound() override { window_->PlayQuestionSound(); }
  void AppendInfoLine(std::string_view line) override;
  void SetInfoTopIndex(int index) override { window_->SetInfoTopIndex(index); }
  std::optional<int> MeasureInfoLine(std::string_view line) override;
  void SetInfoExtent(int pixels) override { window_->SetInfoExtent(pixels); }

  // StationDialogs.
  BoxAnswer ShowMessage(std::string_view text, std::string_view caption, BoxStyle style) override;
  PasswordAnswer AskSystemPassword() override;
  // The configuration dialog over the settings of the file as it stands (an
  // unconfigured station opens it at start-up).
  void RunConfigDialog() override;

  // SystemServices (the clock and the end are HostSystem's). A notice that
  // cannot be opened is reported with why, in a box that does not stop the
  // station.
  bool OpenFile(const std::string& path) override;

 private:
  class HostBoxes final : public MessageBoxes {
   public:
    explicit HostBoxes(DesktopHost& host) : host_(host) {}
    BoxAnswer Show(QWidget* parent, std::string_view text, std::string_view caption, BoxStyle style) override;
    int RunModal(QDialog& dialog) override { return host_.RunModal(dialog); }

   private:
    DesktopHost& host_;
  };

  void OnCloseSignal();
  void OnCloseBox();
  void ShowWindow();
  // The orderly shutdown from inside a dialog: the lines it logs still reach
  // the panel and standard output, then the process ends with its status.
  [[noreturn]] void EndAfterCloseSignal();
  // Any thread: the opener runs off the loop thread.
  void ShowOpenFailure(const std::string& path, const QString& reason);
  void ShowOpenFailureBox(const QString& text);  // the window's thread
  void OnDeviceActivity();

  HostOptions options_;
  std::unique_ptr<QObject> context_;  // queued calls and timers belong to it
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<StationTray> tray_;
  HostBoxes boxes_{*this};
  std::function<bool()> close_to_tray_;
  QPointer<QMessageBox> open_failure_;
  LoopClient* client_ = nullptr;
  bool quitting_ = false;
  int status_ = 0;
  std::map<LoopTimer, QTimer*> timers_;

  UniqueFd signal_fd_;  // SIGINT and SIGTERM
  QSocketNotifier* signal_notifier_ = nullptr;
  TokenDeviceMonitor devices_;
  QSocketNotifier* device_notifier_ = nullptr;
  std::vector<QPointer<QDialog>> open_dialogs_;  // the innermost last
  bool terminate_pending_ = false;
  bool draining_ = false;  // the last posted work runs after the quit

  Mutex posted_lock_;  // no other lock is taken under it
  bool loop_gone_ GUARDED_BY(posted_lock_) = false;
};

}  // namespace veltra::desktop
