#pragma once
// Dialog units, the one measure of the window and of every dialog: across, a
// quarter of the average width of the font's Latin letters; down, an eighth
// of the font's em. (For "宋体" at 9 points these are the units of the
// desktop the station was first drawn on; a CJK font's line is taller than
// its em, so a unit of its line height would make the window a third
// taller than the screens it must fit.) Fixed layouts give their places in
// units; laid-out dialogs give their fields' smallest widths in them.

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace veltra::desktop {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int X(int units) const { return (units * base_width_ + 2) / 4; }
  int Y(int units) const { return (units * base_height_ + 4) / 8; }
  QPoint Point(int x, int y) const { return {X(x), Y(y)}; }
  QSize Size(int width, int height) const { return {X(width), Y(height)}; }
  QRect Rect(int x, int y, int width, int height) const { return {Point(x, y), Size(width, height)}; }
  void Place(QWidget& widget, int x, int y, int width, int height) const;

 private:
  int base_width_;
  int base_height_;
};

}  // namespace veltra::desktop
