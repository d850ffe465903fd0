#pragma once
// The dialogs' font: "宋体" at 9 points where it is installed, else a CJK
// font that is, so that the Chinese texts never fall back to empty boxes.

class QWidget;

namespace veltra::desktop {

void ApplyDialogFont(QWidget& dialog);

}  // namespace veltra::desktop
