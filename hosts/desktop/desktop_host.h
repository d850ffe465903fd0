#pragma once
// The desktop host: Qt's event loop on the main thread is the station's loop
// thread (posted work arrives as queued calls, the timers are QTimers, USB
// device changes and SIGINT/SIGTERM come through socket notifiers), the main
// window is the display, Qt dialogs answer the questions, and the desktop's
// opener opens received notices.

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "credentials/token_device_monitor.h"
#include "hosts/common/host_options.h"
#include "hosts/common/host_start.h"
#include "hosts/desktop/dialogs/message_boxes.h"
#include "hosts/desktop/main_window.h"
#include "platform/event_loop.h"
#include "platform/mutex.h"
#include "platform/station_dialogs.h"
#include "platform/station_display.h"
#include "platform/system_services.h"
#include "platform/unique_fd.h"
#include "station/station.h"

class QDialog;
class QSocketNotifier;
class QTimer;

namespace veltra::desktop {

class DesktopHost final : public EventLoop, public StationDisplay, public StationDialogs, public HostSystem {
 public:
  // A QApplication must exist; BlockCloseSignals must have run before it,
  // since it may start threads of its own.
  explicit DesktopHost(HostOptions options);
  ~DesktopHost() override;
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  StationHost AsStationHost() { return StationHost{*this, *this, *this, *this}; }
  MainWindow& window() { return *window_; }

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
  void ShowStatusLight(StatusLight picture) override { window_->ShowStatusLight(picture); }
  void EnableLinkButtons(bool enabled) override { window_->EnableLinkButtons(enabled); }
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

  // SystemServices (the clock and the end are HostSystem's).
  bool OpenFile(const std::string& path) override;

 private:
  // Runs a dialog of the host; a close signal that arrives meanwhile closes
  // the dialog as cancelled and is handled once the dialog has gone.
  int RunModal(QDialog& dialog);
  void OnCloseSignal();
  void OnDeviceActivity();

  HostOptions options_;
  std::unique_ptr<QObject> context_;  // queued calls and timers belong to it
  std::unique_ptr<MainWindow> window_;
  QtMessageBoxes config_boxes_;
  LoopClient* client_ = nullptr;
  bool quitting_ = false;
  int status_ = 0;
  std::map<LoopTimer, QTimer*> timers_;

  UniqueFd signal_fd_;  // SIGINT and SIGTERM
  QSocketNotifier* signal_notifier_ = nullptr;
  TokenDeviceMonitor devices_;
  QSocketNotifier* device_notifier_ = nullptr;
  QPointer<QDialog> open_dialog_;
  bool terminate_pending_ = false;

  Mutex posted_lock_;  // no other lock is taken under it
  bool loop_gone_ GUARDED_BY(posted_lock_) = false;
};

}  // namespace veltra::desktop
