#include "hosts/desktop/dialogs/message_boxes.h"

#include <QAbstractButton>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

namespace veltra::desktop {
namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A box with an OK button alone (Information) shows no icon.
QMessageBox::Icon IconOf(BoxStyle style) {
  switch (style) {
    case BoxStyle::Warning:
      return QMessageBox::Warning;
    case BoxStyle::Error:
      return QMessageBox::Critical;
    case BoxStyle::QuestionOkCancel:
      return QMessageBox::Question;
    case BoxStyle::Information:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

BoxAnswer QtMessageBoxes::Show(QWidget* parent, std::string_view text, std::string_view caption, BoxStyle style) {
  return RunMessageBox(parent, text, caption, style, [](QDialog& box) { return box.exec(); });
}

BoxAnswer RunMessageBox(QWidget* parent, std::string_view text, std::string_view caption, BoxStyle style,
                        const std::function<int(QDialog&)>& run) {
  QMessageBox box(IconOf(style), FromUtf8(caption), FromUtf8(text), QMessageBox::NoButton, parent);
  box.setObjectName(QStringLiteral("messageBox"));
  QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  if (style == BoxStyle::QuestionOkCancel) {
    QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setEscapeButton(cancel);
  } else {
    box.setEscapeButton(ok);
  }
  run(box);
  return box.clickedButton() == ok ? BoxAnswer::Ok : BoxAnswer::Cancel;
}

}  // namespace veltra::desktop
