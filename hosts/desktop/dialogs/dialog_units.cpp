#include "hosts/desktop/dialogs/dialog_units.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QWidget>
#include <algorithm>

namespace veltra::desktop {
namespace {

// The average width of the Latin letters, rounded, as dialog units are defined.
int AverageLetterWidth(const QFontMetrics& metrics) {
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
  base_width_ = std::max(1, AverageLetterWidth(QFontMetrics(font)));
  base_height_ = std::max(1, QFontInfo(font).pixelSize());
}

void DialogUnits::Place(QWidget& widget, int x, int y, int width, int height) const {
  widget.setGeometry(Rect(x, y, width, height));
}

}  // namespace veltra::desktop
