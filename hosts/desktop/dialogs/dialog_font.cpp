/*
 * Tries a fixed list of families in order and gives the dialog the first one installed. It needs a
 * running QApplication, as the font database does.
 */
#include "hosts/desktop/dialogs/dialog_font.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>
#include <QWidget>

namespace veltra::desktop {

void ApplyDialogFont(QWidget& dialog) {
  static const QStringList kPreferred = {QStringLiteral("宋体"), QStringLiteral("SimSun"),
                                         QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC"),
                                         QStringLiteral("WenQuanYi Micro Hei")};
  const QStringList installed = QFontDatabase::families();
  // When none of the five is installed, the dialog keeps the font it had.
  for (const QString& family : kPreferred) {
    if (installed.contains(family)) {
      dialog.setFont(QFont(family, 9));
      return;
    }
  }
}

}  // namespace veltra::desktop
