#pragma once
// The host of the service: an event loop on the main thread that runs posted
// work, timers, device changes and SIGINT/SIGTERM (as a terminate request),
// prints every info panel line to standard output and every message box to
// standard error, and answers the dialogs from the command line. It has no
// window: the texts, the file lists and the logo are the display's defaults.
// A stream that is the journal's gets each line with its priority.

#include <chrono>
#include <deque>
#include <functional>
#include <map>

#include "hosts/common/host_options.h"
#include "hosts/common/host_start.h"
#include "hosts/stationd/control_commands.h"
#include "platform/event_loop.h"
#include "platform/mutex.h"
#include "platform/station_dialogs.h"
#include "platform/station_display.h"
#include "platform/system_services.h"
#include "platform/unique_fd.h"
#include "credentials/token_device_monitor.h"
#include "station/station.h"

namespace veltra {

class HeadlessHost final : public EventLoop,
                           public StationDisplay,
                           public StationDialogs,
                           public HostSystem,
                           public StatusTexts {
 public:
  // Blocks SIGINT and SIGTERM for the calling thread and every thread started
  // after it; call before any other thread exists.
  explicit HeadlessHost(HostOptions options);
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  // The four parts as the station takes them.
  StationHost AsStationHost() { return StationHost{*this, *this, *this, *this}; }

  // EventLoop.
  int Run(LoopClient& client) override;
  void Quit(int status) override;
  bool Post(std::function<void()> work) override EXCLUDES(posted_lock_);
  bool StartTimer(LoopTimer timer, std::chrono::milliseconds interval) override;
  void StopTimer(LoopTimer timer) override { timers_.erase(timer); }

  // StationDisplay: the info panel is standard output; the texts and the
  // last file of each list are kept for the operator's status command.
  void AppendInfoLine(std::string_view line) override;
  void SetText(DisplayText which, std::string_view text) override { texts_[which] = std::string(text); }
  void AddFile(DisplayList list, std::string_view name) override { last_files_[list] = std::string(name); }
  void DebugNote(std::string_view text) override;

  // StatusTexts (loop thread).
  std::string Text(DisplayText which) const override;
  std::string LastFile(DisplayList list) const;

  // Loop thread: called once start-up has run, then once a second.
  void SetTickHook(std::function<void()> on_tick) { on_tick_ = std::move(on_tick); }

  // StationDialogs.
  BoxAnswer ShowMessage(std::string_view text, std::string_view caption, BoxStyle style) override;
  PasswordAnswer AskSystemPassword() override;
  // There is no dialog: says which file to edit and how to check it.
  void RunConfigDialog() override;

  // SystemServices (the clock and the end are HostSystem's). No desktop: a
  // notice file is logged where it lies, never opened.
  bool HasOpener() const override { return false; }

 private:
  using Instant = std::chrono::steady_clock::time_point;
  struct Timer {
    std::chrono::milliseconds interval;
    Instant due;
  };

  void WaitForWork();
  void RunPosted() EXCLUDES(posted_lock_);
  void FireDueTimers(LoopClient& client);
  bool TakeSignal();
  void DeliverDeviceChanges(LoopClient& client);

  HostOptions options_;
  const bool stdout_to_journal_;
  const bool stderr_to_journal_;
  UniqueFd wake_fd_;    // eventfd: work was posted
  UniqueFd signal_fd_;  // SIGINT and SIGTERM
  TokenDeviceMonitor devices_;
  bool quitting_ = false;
  int status_ = 0;
  std::map<LoopTimer, Timer> timers_;  // loop thread only
  std::map<DisplayText, std::string> texts_;      // loop thread only
  std::map<DisplayList, std::string> last_files_;  // loop thread only
  std::function<void()> on_tick_;                  // loop thread only

  Mutex posted_lock_;  // no other lock is taken under it
  std::deque<std::function<void()>> posted_ GUARDED_BY(posted_lock_);
  bool loop_gone_ GUARDED_BY(posted_lock_) = false;
};

}  // namespace veltra
