/*
 * Picks the first installed family from a short list that starts with the caller's choice, then
 * builds a font from it. The list of installed families is fetched anew on each call.
 */
#include "hosts/desktop/cjk_font.h"

#include <QFontDatabase>
#include <QStringList>

namespace veltra::desktop {

QString ChooseCjkFamily(const QString& preferred) {
  const QStringList installed = QFontDatabase::families();
  const QStringList candidates = {preferred,
                                  QStringLiteral("Noto Sans CJK SC"),
                                  QStringLiteral("Noto Serif CJK SC"),
                                  QStringLiteral("WenQuanYi Micro Hei"),
                                  QStringLiteral("WenQuanYi Zen Hei")};
  for (const QString& family : candidates) {
    // Matching ignores case, and the candidate's own spelling is returned.
    if (installed.contains(family, Qt::CaseInsensitive)) return family;
  }
  return preferred;
}

QFont CjkFont(const QString& preferred, int point_size) {
  QFont font(ChooseCjkFamily(preferred));
  font.setPointSize(point_size);
  return font;
}

}  // namespace veltra::desktop
