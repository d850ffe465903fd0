#pragma once
// A window host for tests: it records what the core asks of the window and
// answers with values the test sets. The test's own thread plays the window
// thread and pumps posted messages with PumpMessages.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/window_host.h"

namespace veltra::test {

struct PostedMessage {
  uint32_t message;
  intptr_t wparam;
  intptr_t lparam;
};

struct ShownBox {
  std::string text;
  std::string caption;
  BoxStyle style;
};

class TestHost : public WindowHost {
 public:
  // Answers and faults the test chooses.
  int box_answer = IDOK;
  PasswordAnswer password{PasswordEnd::Ok, "secret"};
  std::set<int> failing_timers;
  bool measure_fails = false;
  int pixels_per_byte = 7;
  bool clock_kept = false;
  int set_clock_error = 0;

  int RunModal(Window& window) override;
  void CloseWindow(int result) override;
  void ExitProcess(int status) override;
  bool PostMessage(uint32_t message, intptr_t wparam, intptr_t lparam) override;
  bool SetTimer(int id, uint32_t milliseconds) override;
  void KillTimer(int id) override;
  int MessageBox(std::string_view text, std::string_view caption, BoxStyle style) override;
  PasswordAnswer AskSystemPassword() override;
  void RunConfigDialog() override;
  void SetUpMainWindow() override;
  void ReleaseMainWindow() override;
  void SetDisplayText(DisplayText which, std::string_view text) override;
  void AddListItem(FileListBox list, std::string_view name) override;
  std::vector<std::string> ListItems(FileListBox list) const;
  void RefreshTexts() override;
  void DrawLogo() override { ++logos; }
  void InfoPanelAppend(std::string_view line) override;
  int InfoPanelCount() override;
  void InfoPanelSetTopIndex(int index) override;
  std::optional<int> InfoPanelTextWidth(std::string_view line) override;
  int InfoPanelExtent() override;
  void SetInfoPanelExtent(int pixels) override;
  void DebugOutput(std::string_view text) override;
  bool OpenFile(const std::string& path) override;
  bool IsClockKept() override { return clock_kept; }
  int SetSystemClock(int64_t utc_seconds) override;

  // Delivers every message posted so far (and any posted while delivering).
  void PumpMessages(Window& window);

  // Snapshots, safe from any thread.
  std::vector<PostedMessage> Posted() const;
  size_t CountPosted(uint32_t message) const;
  std::vector<ShownBox> Boxes() const;
  std::vector<std::string> Panel() const;
  std::map<int, uint32_t> Timers() const;
  std::vector<std::string> Calls() const;  // names of the calls, in order

  std::optional<int> closed_result;
  std::optional<int> exit_status;
  int config_dialogs = 0;
  int logos = 0;
  int top_index = 0;
  int extent = 0;
  std::map<DisplayText, std::string> texts;  // window thread only; see Text() for any thread
  std::string Text(DisplayText which) const;
  std::vector<std::string> debug_output;
  std::vector<std::string> opened_files;
  std::vector<int64_t> clock_settings;  // never applied to the machine

 private:
  void Note(const std::string& call);

  mutable std::mutex mutex_;
  std::vector<PostedMessage> posted_;
  size_t delivered_ = 0;
  std::vector<ShownBox> boxes_;
  std::vector<std::string> panel_;
  std::map<int, uint32_t> timers_;
  std::vector<std::string> calls_;
  std::map<DisplayText, std::string> texts_;
  std::map<FileListBox, std::vector<std::string>> lists_;
};

}  // namespace veltra::test
