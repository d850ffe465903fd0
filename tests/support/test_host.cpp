/*
 * Stands in for the window: requests from the core are recorded, and answers come from fields the
 * test sets. Records that other threads may read lie behind mutex_ and are handed out as copies.
 * Posted messages wait in posted_ until PumpMessages passes them to the window; they stay there
 * afterwards, with delivered_ marking how far delivery has come.
 */
#include "tests/support/test_host.h"

namespace veltra::test {

// Takes mutex_ itself, and the mutex is not recursive: callers must call this before they lock, as
// SetTimer and MessageBox do.
void TestHost::Note(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(call);
}

int TestHost::RunModal(Window& window) {
  Note("RunModal");
  // There is no modal loop: the result of OnInitDialog is returned at once, and posted messages
  // wait for PumpMessages.
  return window.OnInitDialog();
}

void TestHost::CloseWindow(int result) {
  Note("CloseWindow");
  closed_result = result;
}

void TestHost::ExitProcess(int status) {
  Note("ExitProcess");
  // Only the status is kept and the call returns, so code after it in the caller still runs.
  exit_status = status;
}

bool TestHost::PostMessage(uint32_t message, intptr_t wparam, intptr_t lparam) {
  std::lock_guard<std::mutex> lock(mutex_);
  posted_.push_back({message, wparam, lparam});
  return true;
}

bool TestHost::SetTimer(int id, uint32_t milliseconds) {
  Note("SetTimer " + std::to_string(id));
  // A refused timer still shows in Calls() but not in Timers(), unless an earlier successful call
  // set the same id; that entry then keeps its old interval.
  if (failing_timers.count(id) != 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Setting an id again replaces its interval. Nothing here fires a timer.
  timers_[id] = milliseconds;
  return true;
}

void TestHost::KillTimer(int id) {
  Note("KillTimer " + std::to_string(id));
  std::lock_guard<std::mutex> lock(mutex_);
  timers_.erase(id);
}

int TestHost::MessageBox(std::string_view text, std::string_view caption, BoxStyle style) {
  Note("MessageBox");
  std::lock_guard<std::mutex> lock(mutex_);
  boxes_.push_back({std::string(text), std::string(caption), style});
  return box_answer;
}

PasswordAnswer TestHost::AskSystemPassword() {
  Note("AskSystemPassword");
  return password;
}

void TestHost::RunConfigDialog() {
  Note("RunConfigDialog");
  ++config_dialogs;
}

void TestHost::SetUpMainWindow() { Note("SetUpMainWindow"); }
void TestHost::ReleaseMainWindow() { Note("ReleaseMainWindow"); }

void TestHost::SetDisplayText(DisplayText which, std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The text is stored twice: texts can be read without a lock on the window thread, while texts_
  // serves Text() from other threads.
  texts[which] = std::string(text);
  texts_[which] = std::string(text);
}

std::string TestHost::Text(DisplayText which) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = texts_.find(which);
  return found == texts_.end() ? std::string() : found->second;
}

void TestHost::AddListItem(FileListBox list, std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  lists_[list].emplace_back(name);
}

std::vector<std::string> TestHost::ListItems(FileListBox list) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = lists_.find(list);
  return found == lists_.end() ? std::vector<std::string>() : found->second;
}
void TestHost::RefreshTexts() { Note("RefreshTexts"); }

void TestHost::InfoPanelAppend(std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  panel_.emplace_back(line);
}

int TestHost::InfoPanelCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(panel_.size());
}

void TestHost::InfoPanelSetTopIndex(int index) { top_index = index; }

std::optional<int> TestHost::InfoPanelTextWidth(std::string_view line) {
  if (measure_fails) return std::nullopt;
  // The width counts bytes, not characters: at the default 7 pixels a line of 10 bytes measures
  // 70.
  return static_cast<int>(line.size()) * pixels_per_byte;
}

int TestHost::InfoPanelExtent() { return extent; }
void TestHost::SetInfoPanelExtent(int pixels) { extent = pixels; }
void TestHost::DebugOutput(std::string_view text) { debug_output.emplace_back(text); }

bool TestHost::OpenFile(const std::string& path) {
  Note("OpenFile");
  opened_files.push_back(path);
  return true;
}

int TestHost::SetSystemClock(int64_t utc_seconds) {
  Note("SetSystemClock");
  // The requested time is recorded even when the test has chosen an error to return.
  clock_settings.push_back(utc_seconds);
  return set_clock_error;
}

void TestHost::PumpMessages(Window& window) {
  for (;;) {
    PostedMessage next{};
    {
      // The lock ends before OnMessage runs, so a handler may post again or call other locking
      // methods without a deadlock. The message is copied out because a new post can move the
      // vector's storage.
      std::lock_guard<std::mutex> lock(mutex_);
      // The size is read afresh in each round: with two messages posted and the second handler
      // posting a third, the loop delivers three. A handler that always posts another keeps it
      // from returning.
      if (delivered_ == posted_.size()) return;
      next = posted_[delivered_++];
    }
    window.OnMessage(next.message, next.wparam, next.lparam);
  }
}

std::vector<PostedMessage> TestHost::Posted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return posted_;
}

size_t TestHost::CountPosted(uint32_t message) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  // Delivered messages count too, since pumping does not remove them.
  for (const auto& p : posted_) n += p.message == message ? 1 : 0;
  return n;
}

std::vector<ShownBox> TestHost::Boxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return boxes_;
}

std::vector<std::string> TestHost::Panel() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return panel_;
}

std::map<int, uint32_t> TestHost::Timers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timers_;
}

std::vector<std::string> TestHost::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

}  // namespace veltra::test
