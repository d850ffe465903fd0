/*
 * Shows a modal Qt box from UTF-8 text and reduces the way it was closed to one of two answers,
 * with the button captions set in Chinese whatever language Qt itself uses.
 */
#include "hosts/desktop/dialogs/message_boxes.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QString>

namespace veltra::desktop {
namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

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
  const bool question = style == BoxStyle::QuestionOkCancel;
  QMessageBox box(IconOf(style), FromUtf8(caption), FromUtf8(text),
                  question ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, parent);
  box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
  if (question) box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
  // Anything but the Ok button counts as Cancel, so Escape on a question gives Cancel. In a box
  // with Ok alone Qt takes that button for Escape too, and the answer is Ok.
  return box.exec() == QMessageBox::Ok ? BoxAnswer::Ok : BoxAnswer::Cancel;
}

}  // namespace veltra::desktop
