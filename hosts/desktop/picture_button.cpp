#include "hosts/desktop/picture_button.h"

#include <QPainter>
#include <QPen>
#include <QSvgRenderer>

namespace veltra::desktop {

PictureButton::PictureButton(const QString& picture, const QString& label, QWidget* parent)
    : QAbstractButton(parent),
      raised_(QStringLiteral(":/pictures/%1U.svg").arg(picture)),
      pressed_(QStringLiteral(":/pictures/%1D.svg").arg(picture)) {
  setText(label);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void PictureButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool down = isDown();
  QSvgRenderer picture(down ? pressed_ : raised_);
  picture.render(&painter, QRectF(rect()));
  // The label sits right of the picture's icon, which takes the left third.
  QRect label = rect().adjusted(height(), 0, -2, 0);
  if (down) label.translate(1, 1);
  painter.setPen(isEnabled() ? QColor(0x10, 0x20, 0x40) : QColor(0x80, 0x80, 0x80));
  painter.setFont(font());
  painter.drawText(label, Qt::AlignCenter, text());
  if (!isEnabled()) painter.fillRect(rect(), QColor(0xf0, 0xf0, 0xf0, 0x80));
  // The picture has no focused state of its own: a dotted frame inside its
  // edge shows where the keyboard is.
  if (hasFocus()) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(0x10, 0x20, 0x40), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(2, 2, -3, -3));
  }
}

}  // namespace veltra::desktop
