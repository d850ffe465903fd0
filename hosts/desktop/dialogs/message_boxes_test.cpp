#include "hosts/desktop/dialogs/message_boxes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>

namespace veltra::desktop {
namespace {

// A short text still leaves its caption room ("请输入一个整数。" under
// "Veltra" was cut to "V... a"); the buttons are the station's own.
TEST(MessageBoxesTest, AShortTextLeavesTheCaptionRoomAndTheButtonsAreChinese) {
  struct Case {
    BoxStyle style;
    QStringList buttons;
  };
  for (const Case& c : {Case{BoxStyle::Information, {"确定"}}, Case{BoxStyle::QuestionOkCancel, {"确定", "取消"}}}) {
    int width = 0;
    QStringList buttons;
    const BoxAnswer answer = RunMessageBox(nullptr, "请输入一个整数。", "Veltra系统", c.style, [&](QDialog& dialog) {
      auto& box = static_cast<QMessageBox&>(dialog);
      width = box.sizeHint().width();
      for (QAbstractButton* button : box.buttons()) buttons << button->text();
      box.buttons().front()->click();
      return 0;
    });
    EXPECT_EQ(answer, BoxAnswer::Ok);
    EXPECT_GE(width, QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("Veltra系统")) + 160);
    EXPECT_EQ(buttons, c.buttons);
  }
}

}  // namespace
}  // namespace veltra::desktop
