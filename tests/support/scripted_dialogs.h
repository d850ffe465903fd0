#pragma once
// Station dialogs for tests: answers the test sets, and the boxes shown.

#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/station_dialogs.h"
#include "tests/support/call_record.h"

namespace veltra::test {

struct ShownBox {
  std::string text;
  std::string caption;
  BoxStyle style;
};

class ScriptedDialogs final : public StationDialogs {
 public:
  BoxAnswer box_answer = BoxAnswer::Ok;
  PasswordAnswer password{PasswordEnd::Ok, "secret"};
  CallRecord* record = nullptr;

  BoxAnswer ShowMessage(std::string_view text, std::string_view caption, BoxStyle style) override;
  PasswordAnswer AskSystemPassword() override;
  void RunConfigDialog() override;

  // Safe from any thread.
  std::vector<ShownBox> Boxes() const;

  int config_dialogs = 0;

 private:
  mutable Mutex mutex_;
  std::vector<ShownBox> boxes_ GUARDED_BY(mutex_);
};

}  // namespace veltra::test
