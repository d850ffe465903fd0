#include "hosts/desktop/dialog_units.h"

#include <QFontMetrics>

namespace veltra::desktop {
namespace {

// The average width of the Latin letters, as dialog units are defined.
int AverageLetterWidth(const QFontMetrics& metrics) {
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  base_width_ = std::max(1, AverageLetterWidth(metrics));
  base_height_ = std::max(1, metrics.height());
}

}  // namespace veltra::desktop
