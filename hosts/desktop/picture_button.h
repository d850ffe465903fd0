#pragma once
// A button drawn as a picture: one for the raised state, one for the pressed
// state, with its label painted on the picture and a focus frame while it has
// the keyboard. It takes the size it is given and scales the pictures to it.

#include <QAbstractButton>
#include <QString>

namespace veltra::desktop {

class PictureButton final : public QAbstractButton {
  Q_OBJECT

 public:
  // picture: the name of the pair in the resources, ":/pictures/NAME" with
  // "U.svg" (raised) and "D.svg" (pressed).
  PictureButton(const QString& picture, const QString& label, QWidget* parent);

  QSize sizeHint() const override { return size(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString raised_;
  QString pressed_;
};

}  // namespace veltra::desktop
