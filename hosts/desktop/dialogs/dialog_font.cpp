#include "hosts/desktop/dialogs/dialog_font.h"

#include <QFontDatabase>
#include <QStringList>
#include <QWidget>

namespace veltra::desktop {

QString ChooseCjkFamily(const QString& preferred) {
  const QStringList installed = QFontDatabase::families();
  const QStringList candidates = {preferred,
                                  QStringLiteral("SimSun"),
                                  QStringLiteral("Noto Sans CJK SC"),
                                  QStringLiteral("Noto Serif CJK SC"),
                                  QStringLiteral("WenQuanYi Micro Hei"),
                                  QStringLiteral("WenQuanYi Zen Hei")};
  for (const QString& family : candidates) {
    if (installed.contains(family, Qt::CaseInsensitive)) return family;
  }
  return preferred;
}

QFont CjkFont(const QString& preferred, int point_size) {
  QFont font(ChooseCjkFamily(preferred));
  font.setPointSize(point_size);
  return font;
}

void ApplyDialogFont(QWidget& dialog) { dialog.setFont(CjkFont(QStringLiteral("宋体"), 9)); }

}  // namespace veltra::desktop
