/*
 * Answers each dialog at once with the value the test set beforehand, so nothing waits for a user.
 * Message boxes are also kept, in order, with copies of their text and caption.
 */
#include "tests/support/scripted_dialogs.h"

namespace veltra::test {

BoxAnswer ScriptedDialogs::ShowMessage(std::string_view text, std::string_view caption, BoxStyle style) {
  Note(record, "ShowMessage");
  MutexLock lock(mutex_);
  boxes_.push_back({std::string(text), std::string(caption), style});
  return box_answer;
}

PasswordAnswer ScriptedDialogs::AskSystemPassword() {
  Note(record, "AskSystemPassword");
  return password;
}

void ScriptedDialogs::RunConfigDialog() {
  Note(record, "RunConfigDialog");
  ++config_dialogs;
}

std::vector<ShownBox> ScriptedDialogs::Boxes() const {
  MutexLock lock(mutex_);
  return boxes_;
}

}  // namespace veltra::test
