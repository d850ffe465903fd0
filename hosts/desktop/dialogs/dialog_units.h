#pragma once
// The dialogs are laid out in dialog units, as their controls' places are
// given; one unit is a quarter of the font's average character width across
// and an eighth of its height down. (The main window has units of its own,
// DialogUnits; the two classes must keep distinct names, or one program that
// links both would use one class's inline members on the other's objects.)

#include <QFontMetrics>
#include <QWidget>

namespace veltra::desktop {

class DialogBoxUnits {
 public:
  explicit DialogBoxUnits(const QWidget& dialog) {
    const QFontMetrics metrics(dialog.font());
    x_ = metrics.averageCharWidth() / 4.0;
    y_ = metrics.height() / 8.0;
  }
  int X(int units) const { return static_cast<int>(units * x_ + 0.5); }
  int Y(int units) const { return static_cast<int>(units * y_ + 0.5); }
  void Place(QWidget& widget, int x, int y, int width, int height) const {
    widget.setGeometry(X(x), Y(y), X(width), Y(height));
  }
  void Size(QWidget& dialog, int width, int height) const { dialog.setFixedSize(X(width), Y(height)); }

 private:
  double x_ = 1.75;
  double y_ = 2.0;
};

}  // namespace veltra::desktop
