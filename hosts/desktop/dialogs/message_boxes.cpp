/*
 * Builds a message box from UTF-8 text, hands it to a run function and turns the button clicked
 * into a BoxAnswer. QtMessageBoxes::Show passes RunModal as that function; another host can pass
 * its own to RunMessageBox. The box lives on the stack, so run must not return before the box is
 * finished with.
 */
#include "hosts/desktop/dialogs/message_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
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

// A box sizes itself to its text: a short text would cut its caption.
void MakeRoomForCaption(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  const int caption = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(box.windowTitle());
  // The window manager's buttons and margins beside the caption.
  constexpr int kTitleBarExtras = 160;
  // The spacer has width but no height, in a new last row across the grid's columns. A caption 80
  // pixels wide makes it 240, and the box's layout cannot get narrower than that.
  grid->addItem(new QSpacerItem(caption + kTitleBarExtras, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

int MessageBoxes::RunModal(QDialog& dialog) { return dialog.exec(); }

BoxAnswer QtMessageBoxes::Show(QWidget* parent, std::string_view text, std::string_view caption, BoxStyle style) {
  return RunMessageBox(parent, text, caption, style, [this](QDialog& box) { return RunModal(box); });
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
    // With OK alone, Escape or closing the window counts as OK; for a question it counts as
    // Cancel.
    box.setEscapeButton(ok);
  }
  MakeRoomForCaption(box);
  run(box);
  // The result of run is ignored. If it ends the box without a button, clickedButton() is null and
  // the answer is Cancel, even for a box with OK alone.
  return box.clickedButton() == ok ? BoxAnswer::Ok : BoxAnswer::Cancel;
}

}  // namespace veltra::desktop
