#pragma once
// The message boxes the dialogs show, behind one call so that a test can
// answer them, and the one way the dialogs run the dialogs they open (a
// picker, a dialog on top), so that a host can watch over every modal
// dialog; the desktop's own boxes are QtMessageBoxes.

#include <functional>
#include <string_view>

#include "platform/station_dialogs.h"

class QDialog;
class QWidget;

namespace veltra::desktop {

// The caption of boxes for which none is named.
inline constexpr const char* kDefaultCaption = "Veltra";
// The caption of the file dialogs' questions.
inline constexpr const char* kSystemCaption = "Veltra系统";

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows the text over parent and waits until the box is closed.
  virtual BoxAnswer Show(QWidget* parent, std::string_view text, std::string_view caption, BoxStyle style) = 0;
  // Runs the dialog modally; its result.
  virtual int RunModal(QDialog& dialog);
};

class QtMessageBoxes final : public MessageBoxes {
 public:
  BoxAnswer Show(QWidget* parent, std::string_view text, std::string_view caption, BoxStyle style) override;
};

// Every message box of the desktop: 确定 (and 取消 for a question), the
// style's icon (none for Information), run by run (the box's exec, or a host
// that watches for a close signal meanwhile).
BoxAnswer RunMessageBox(QWidget* parent, std::string_view text, std::string_view caption, BoxStyle style,
                        const std::function<int(QDialog&)>& run);

}  // namespace veltra::desktop
