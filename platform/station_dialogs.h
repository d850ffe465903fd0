#pragma once
// The station's dialogs: message boxes, the system password and the
// configuration dialog. Called on the loop's thread only.

#include <string>
#include <string_view>

#include "platform/secret_text.h"

namespace veltra {

enum class BoxStyle {
  Information,       // OK button
  Warning,           // OK button, warning icon
  Error,             // OK button, error icon
  QuestionOkCancel,  // OK and Cancel buttons, question icon
};

// The button a message box was closed with.
enum class BoxAnswer { Ok, Cancel };

// How the system password dialog ended.
enum class PasswordEnd { Ok, Cancel, Other };
struct PasswordAnswer {
  PasswordEnd end = PasswordEnd::Other;
  SecretText text;  // UTF-8, meaningful only with Ok
};

class StationDialogs {
 public:
  virtual ~StationDialogs() = default;

  // Shows the text and waits until the box is closed.
  virtual BoxAnswer ShowMessage(std::string_view text, std::string_view caption, BoxStyle style) = 0;
  [[nodiscard]] virtual PasswordAnswer AskSystemPassword() = 0;
  // The dialog that writes the station's settings. A host without one leaves
  // the INI file to the operator.
  virtual void RunConfigDialog() {}
};

}  // namespace veltra
