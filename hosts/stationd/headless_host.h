#pragma once
// The window host of the service: an event loop on the main thread that
// delivers posted messages, timers and SIGINT/SIGTERM (as a confirmed close),
// prints every info panel line to standard output and every message box to
// standard error, and answers the dialogs from the command line.

#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include "hosts/stationd/stationd_options.h"
#include "platform/window_host.h"
#include "credentials/token_device_monitor.h"

namespace veltra {

class HeadlessHost final : public WindowHost {
 public:
  // Blocks SIGINT and SIGTERM for the calling thread and every thread started
  // after it; call before any other thread exists.
  explicit HeadlessHost(StationdOptions options);
  ~HeadlessHost() override;
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  int RunModal(Window& window) override;
  void CloseWindow(int result) override;
  [[noreturn]] void ExitProcess(int status) override;
  bool PostMessage(uint32_t message, intptr_t wparam, intptr_t lparam) override;
  bool SetTimer(int id, uint32_t milliseconds) override;
  void KillTimer(int id) override;
  int MessageBox(std::string_view text, std::string_view caption, BoxStyle style) override;
  PasswordAnswer AskSystemPassword() override;
  void RunConfigDialog() override {}
  void SetUpMainWindow() override {}
  void ReleaseMainWindow() override {}
  void SetDisplayText(DisplayText, std::string_view) override {}
  void AddListItem(FileListBox, std::string_view) override {}
  void RefreshTexts() override {}
  void DrawLogo() override {}
  void InfoPanelAppend(std::string_view line) override;
  int InfoPanelCount() override { return panel_count_; }
  void InfoPanelSetTopIndex(int) override {}
  std::optional<int> InfoPanelTextWidth(std::string_view line) override;
  int InfoPanelExtent() override { return extent_; }
  void SetInfoPanelExtent(int pixels) override { extent_ = pixels; }
  void DebugOutput(std::string_view text) override;
  bool OpenFile(const std::string&) override { return false; }
  bool IsClockKept() override;
  int SetSystemClock(int64_t utc_seconds) override;

 private:
  using Instant = std::chrono::steady_clock::time_point;
  struct Timer {
    std::chrono::milliseconds interval;
    Instant due;
  };
  struct Posted {
    uint32_t message;
    intptr_t wparam;
    intptr_t lparam;
  };

  void WaitForWork();
  void DeliverPosted(Window& window, bool info_only);
  void FireDueTimers(Window& window);
  bool TakeSignal();
  void DeliverDeviceChanges(Window& window);

  StationdOptions options_;
  int wake_fd_ = -1;    // eventfd: a message was posted
  int signal_fd_ = -1;  // SIGINT and SIGTERM
  TokenDeviceMonitor devices_;
  bool closing_ = false;
  int result_ = 0;
  int panel_count_ = 0;
  int extent_ = 0;
  std::map<int, Timer> timers_;  // window thread only

  std::mutex posted_lock_;  // guards posted_ and window_gone_; no other lock is taken under it
  std::deque<Posted> posted_;
  bool window_gone_ = false;
};

}  // namespace veltra
