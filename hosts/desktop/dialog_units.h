#pragma once
// Dialog units: the window's layout is given in units of its font (a quarter
// of the average character width across, an eighth of the line height down),
// so that it scales with the font it is shown in.

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace veltra::desktop {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int X(int units) const { return (units * base_width_ + 2) / 4; }
  int Y(int units) const { return (units * base_height_ + 4) / 8; }
  QPoint Point(int x, int y) const { return {X(x), Y(y)}; }
  QSize Size(int width, int height) const { return {X(width), Y(height)}; }
  QRect Rect(int x, int y, int width, int height) const { return {Point(x, y), Size(width, height)}; }

 private:
  int base_width_;
  int base_height_;
};

}  // namespace veltra::desktop
