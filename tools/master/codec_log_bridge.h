#pragma once
// The packet codec reports through the station's event log, which stamps each
// line, appends it to a GBK day file and queues it for a window. The master
// has no window: this bridge gives the event log a host whose info panel hands
// each line to a handler (a connection's own log), and keeps the day files in
// the log/ folder of the master's root. Flush after each codec call delivers
// what it logged.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "log/event_log.h"
#include "platform/clock.h"
#include "platform/window_host.h"

namespace veltra {

class CodecLogBridge final : private WindowHost {
 public:
  // handler receives each line without its time stamp, on the thread that
  // calls Flush. The day files go to root/log.
  CodecLogBridge(Clock& clock, const std::filesystem::path& root,
                 std::function<void(std::string_view)> handler);

  EventLog& log() { return log_; }
  // Any thread: hands every line logged so far to the handler.
  void Flush() { log_.OnInfoDump(); }

 private:
  // The only calls the event log makes.
  bool PostMessage(uint32_t, intptr_t, intptr_t) override { return true; }
  void InfoPanelAppend(std::string_view line) override;
  int InfoPanelCount() override { return 0; }
  void InfoPanelSetTopIndex(int) override {}
  std::optional<int> InfoPanelTextWidth(std::string_view) override { return 0; }
  int InfoPanelExtent() override { return 0; }
  void SetInfoPanelExtent(int) override {}
  void DebugOutput(std::string_view) override {}

  // The window's other duties, which the master has none of.
  int RunModal(Window&) override { return 0; }
  void CloseWindow(int) override {}
  void ExitProcess(int) override {}
  bool SetTimer(int, uint32_t) override { return false; }
  void KillTimer(int) override {}
  int MessageBox(std::string_view, std::string_view, BoxStyle) override { return IDOK; }
  PasswordAnswer AskSystemPassword() override { return {}; }
  void RunConfigDialog() override {}
  void SetUpMainWindow() override {}
  void ReleaseMainWindow() override {}
  void SetDisplayText(DisplayText, std::string_view) override {}
  void AddListItem(FileListBox, std::string_view) override {}
  void RefreshTexts() override {}
  void DrawLogo() override {}
  bool OpenFile(const std::string&) override { return false; }
  bool IsClockKept() override { return true; }
  int SetSystemClock(int64_t) override { return -1; }

  std::function<void(std::string_view)> handler_;
  EventLog log_;
};

}  // namespace veltra
