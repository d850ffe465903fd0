// The main window driven as the station drives it, widgets found by name.

#include "hosts/desktop/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include "station/status_clock.h"

namespace veltra::desktop {
namespace {

using ::testing::ElementsAre;

// A missing widget is reported by name, but the test goes on with a null pointer: gtest's ASSERT
// macros return without a value, so they cannot stand in a function that returns one.
template <typename T>
T* Find(QWidget& parent, const char* name) {
  T* widget = parent.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

QStringList Items(QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

// The window as the host feeds it, with the station's clock tick on top.
class WindowDisplay final : public StationDisplay {
 public:
  explicit WindowDisplay(MainWindow& window) : window_(window) {}
  void SetText(DisplayText which, std::string_view text) override {
    // A string_view need not end in a null character, so the length goes along; the bytes are read
    // as UTF-8.
    window_.SetText(which, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }
  void ShowStatusLight(StatusLight picture) override { window_.ShowStatusLight(picture); }
  void EnableLinkButtons(bool enabled) override { window_.EnableLinkButtons(enabled); }
  void PlayQuestionSound() override { window_.PlayQuestionSound(); }
  // Dropped here: the info panel's test calls the window's AppendInfoLine directly.
  void AppendInfoLine(std::string_view /*line*/) override {}

 private:
  MainWindow& window_;
};

// Links the window, its display and the status clock, so one Tick runs the whole way to the
// widgets. The member order matters: the display takes the window and the clock takes the display.
class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() : display_(window_), clock_(display_) {
    // Counts the question sound instead of beeping, and is in place before any test can tick the
    // clock.
    window_.SetQuestionSound([this] { ++beeps_; });
    window_.show();
  }

  void SetAllDialogs() {
    const auto nothing = [] {};
    // Five actions that do nothing but are not empty, so whether a button is enabled depends on
    // the link alone.
    window_.SetDialogActions({nothing, nothing, nothing, nothing, nothing});
  }

  MainWindow window_;
  WindowDisplay display_;
  StatusClock clock_;
  int beeps_ = 0;
};

TEST_F(MainWindowTest, ClockTickOverLinkStates) {
  SetAllDialogs();
  auto* status = Find<QLineEdit>(window_, "linkStatus");
  auto* upload = Find<QPushButton>(window_, "uploadButton");
  auto* old_file = Find<QPushButton>(window_, "oldFileButton");
  auto* line = Find<QLabel>(window_, "lineName");
  struct Step {
    LinkState link;
    StatusLight light;
    const char* status;
    bool buttons;
    int beeps;
  };
  // One row for each tick, in order. The beeps are a running total: each tick without a link adds
  // one, so it goes 1, 2, stays at 2 through the three ticks with the link up, then 3 and 4. The
  // light alternates between a state's two pictures and starts with the first when the link goes
  // up or down.
  const Step steps[] = {
      {LinkState::NotStarted, StatusLight::DownRed, " 不正常", false, 1},
      {LinkState::NotStarted, StatusLight::DownOrange, " 不正常", false, 2},
      {LinkState::Up, StatusLight::UpFirst, " 正常", true, 2},
      {LinkState::Up, StatusLight::UpSecond, " 正常", true, 2},
      {LinkState::Up, StatusLight::UpFirst, " 正常", true, 2},
      {LinkState::Down, StatusLight::DownRed, " 不正常", false, 3},
      {LinkState::Down, StatusLight::DownOrange, " 不正常", false, 4},
  };
  int tick = 0;
  for (const Step& step : steps) {
    // Each step is one second later than the one before. tick has already been raised when
    // SCOPED_TRACE takes it, so a failure in the first row is reported as 1.
    clock_.Tick(1700000000 + tick++, step.link, "卫星");
    SCOPED_TRACE(tick);
    EXPECT_EQ(window_.status_light(), step.light);
    EXPECT_EQ(status->text(), QString::fromUtf8(step.status));
    EXPECT_EQ(upload->isEnabled(), step.buttons);
    EXPECT_EQ(old_file->isEnabled(), step.buttons);
    EXPECT_EQ(beeps_, step.beeps);
    // The clock's text has a plain colon where the window's starting text has a full-width one, so
    // this also shows that the label was replaced.
    EXPECT_EQ(line->text(), QStringLiteral("目前通信线路:卫星"));
  }
  EXPECT_FALSE(Find<QLabel>(window_, "date")->text().isEmpty());
  EXPECT_EQ(Find<QLabel>(window_, "time")->text().size(), 8);
}

TEST_F(MainWindowTest, DialogButtonsWithoutTheirDialogStayDisabled) {
  // Brings the link up first, so that only the missing actions can keep the buttons disabled.
  clock_.Tick(1700000000, LinkState::Up, "地面");
  for (const char* name : {"receiveListButton", "sendListButton", "configButton", "uploadButton", "oldFileButton"}) {
    auto* button = Find<QAbstractButton>(window_, name);
    EXPECT_FALSE(button->isEnabled()) << name;
  }
  // The exit button needs no action and is not among those UpdateDialogButtons sets.
  EXPECT_TRUE(Find<QAbstractButton>(window_, "exitButton")->isEnabled());

  int uploads = 0;
  // Only the fourth entry, upload, is filled. The link is already up, so the button is enabled at
  // once, without another tick.
  window_.SetDialogActions({{}, {}, {}, [&] { ++uploads; }, {}});
  auto* upload = Find<QPushButton>(window_, "uploadButton");
  EXPECT_TRUE(upload->isEnabled());
  EXPECT_TRUE(upload->toolTip().isEmpty());
  upload->click();
  EXPECT_EQ(uploads, 1);
}

TEST_F(MainWindowTest, ListsStaySortedWithTheFirstNameSelected) {
  auto* received = Find<QComboBox>(window_, "receivedFiles");
  auto* sent = Find<QComboBox>(window_, "sentFiles");
  // Added out of order and in mixed case: sorted by character codes alone, "Z.gz" would come
  // before "b.txt".
  for (const char* name : {"m20260101.dbf", "A20260101.txt", "b.txt", "Z.gz"}) window_.AddFile(DisplayList::Received, name);
  EXPECT_EQ(Items(received), (QStringList{"A20260101.txt", "b.txt", "m20260101.dbf", "Z.gz"}));
  EXPECT_EQ(received->currentIndex(), 0);
  // A name that sorts last does not become the selection.
  window_.AddFile(DisplayList::Received, "zz.txt");
  EXPECT_EQ(received->currentText(), QStringLiteral("A20260101.txt"));
  // Names for the received list must not reach the sent one.
  EXPECT_EQ(sent->count(), 0);
  window_.AddFile(DisplayList::Sent, "上传.txt");
  EXPECT_EQ(sent->currentText(), QStringLiteral("上传.txt"));
}

// Names that differ only in the middle stay apart: cut in the middle, whole
// in the tooltips; the station reads back the whole text.
TEST_F(MainWindowTest, LongNamesAreCutInTheMiddleAndWholeInTheirTooltips) {
  const QString head = QStringLiteral("基金管理人每日净值与份额变动明细表");
  const QString name = head + QStringLiteral("_20261222_第三批次.txt");
  window_.AddFile(DisplayList::Received, name);
  auto* received = Find<QComboBox>(window_, "receivedFiles");
  EXPECT_EQ(received->itemData(0, Qt::ToolTipRole).toString(), name);
  // The box itself carries the selected name as its tooltip, besides the tooltip of the item in
  // the list.
  EXPECT_EQ(received->toolTip(), name);

  const QString progress = QStringLiteral("正在接收文件") + name + QStringLiteral("，已接收 512000 字节 (50%)");
  window_.SetText(DisplayText::ReceiveProgress, progress);
  auto* field = Find<QLineEdit>(window_, "receiveProgress");
  // Reads back through the window what was set, although the field shows less.
  EXPECT_EQ(window_.Text(DisplayText::ReceiveProgress), progress);
  EXPECT_EQ(field->toolTip(), progress);
  // Both ends must survive the cut: the beginning says what is going on, the end how far it has
  // got. The ellipsis checked below stands for the part between them.
  EXPECT_TRUE(field->text().startsWith(QStringLiteral("正在接收文件"))) << field->text().toStdString();
  EXPECT_TRUE(field->text().endsWith(QStringLiteral("(50%)"))) << field->text().toStdString();
  EXPECT_TRUE(field->text().contains(QChar(0x2026)));

  window_.SetText(DisplayText::ReceiveProgress, QStringLiteral("接收完毕!"));
  EXPECT_EQ(field->text(), QStringLiteral("接收完毕!"));
  // A text that fits must also clear the tooltip that the long text before it left behind.
  EXPECT_TRUE(field->toolTip().isEmpty());
}

TEST_F(MainWindowTest, TheDateAndTimeShowFromTheFirstPaintAndThePictureButtonsShowTheirFocus) {
  // A second window that no station clock has touched: its date and time can only come from its
  // own timer's first call.
  MainWindow fresh;
  // Ten characters for yyyy-MM-dd, eight for HH:mm:ss below.
  EXPECT_EQ(Find<QLabel>(fresh, "date")->text().size(), 10);
  EXPECT_EQ(Find<QLabel>(fresh, "time")->text().size(), 8);
  EXPECT_TRUE(Find<QLabel>(fresh, "stationNo")->text().isEmpty());

  // The picture buttons take the keyboard, and draw a frame while they have it.
  SetAllDialogs();
  auto* button = Find<QAbstractButton>(window_, "configButton");
  EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);
  // Taken without the focus, to compare with the picture drawn once the button has it.
  const QImage before = button->grab().toImage();
  // A widget only has the keyboard focus while its window is active, so the window is activated
  // first.
  window_.activateWindow();
  button->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  // Stops the test here if the focus did not arrive, since the comparison below would then say
  // nothing about the frame.
  ASSERT_TRUE(button->hasFocus());
  EXPECT_NE(button->grab().toImage(), before);
}

TEST_F(MainWindowTest, InfoPanelShowsTheNewestLinesAndOnlyWidens) {
  auto* panel = Find<QListWidget>(window_, "infoPanel");
  EXPECT_EQ(panel->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(panel->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  window_.SetInfoExtent(700);
  for (int i = 0; i < 20; ++i) {
    window_.AppendInfoLine(QStringLiteral("10:00:%1  第%1行").arg(i, 2, 10, QLatin1Char('0')));
    // The top index as a station counting six rows would give it: 0 up to the sixth line, 1 for
    // the seventh and 14 for the twentieth.
    window_.SetInfoTopIndex(i + 1 > 6 ? i + 1 - 6 : 0);
  }
  // Lets the list lay out its items and update its scroll range before positions are measured.
  QApplication::processEvents();
  // The newest line is the last in view, as many above it as the rows fit.
  const QRect newest = panel->visualItemRect(panel->item(19));
  EXPECT_GE(newest.top(), 0);
  EXPECT_LE(newest.bottom(), panel->viewport()->height());
  // Six rows in view of 20 put row 14 on top; 13 leaves room for one more, and taller fonts only
  // raise the number.
  EXPECT_GE(panel->indexAt(QPoint(2, 2)).row(), 13);

  // Scrolled up to read an earlier line, the panel stays there while lines
  // come; scrolled back to its end, it follows them again.
  panel->verticalScrollBar()->setValue(3);
  for (int i = 20; i < 25; ++i) {
    window_.AppendInfoLine(QStringLiteral("10:00:%1  第%1行").arg(i));
    window_.SetInfoTopIndex(i + 1 - 6);
  }
  QApplication::processEvents();
  // Five more lines and five calls of SetInfoTopIndex have not moved the panel from row 3.
  EXPECT_EQ(panel->indexAt(QPoint(2, 2)).row(), 3);
  panel->verticalScrollBar()->setValue(panel->verticalScrollBar()->maximum());
  window_.AppendInfoLine(QStringLiteral("10:00:25  第25行"));
  window_.SetInfoTopIndex(20);
  QApplication::processEvents();
  EXPECT_LE(panel->visualItemRect(panel->item(25)).bottom(), panel->viewport()->height());

  const int before = panel->horizontalScrollBar()->maximum();
  // The bar scrolls by pixels, so its range is the extent less the part in view.
  EXPECT_EQ(before, 700 - panel->viewport()->width());
  const QString wide = QStringLiteral("很长的一行").repeated(20);
  const int width = window_.MeasureInfoLine(wide);
  // Makes sure the line really needs more than the present extent; otherwise the check after it
  // would not show any widening.
  EXPECT_GT(width, 700);
  window_.SetInfoExtent(width);
  QApplication::processEvents();
  EXPECT_EQ(panel->horizontalScrollBar()->maximum(), width - panel->viewport()->width());
}

TEST_F(MainWindowTest, EnterAndEscapeLeaveTheWindowOpen) {
  int close_requests = 0;
  window_.SetCloseRequestHandler([&] { ++close_requests; });
  for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    // Sent straight to the window, so the result does not depend on which control has the focus.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&window_, &press);
  }
  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(close_requests, 0);

  // Closing asks the station, which answers with its exit question.
  EXPECT_FALSE(window_.close());
  EXPECT_TRUE(window_.isVisible());
  Find<QAbstractButton>(window_, "exitButton")->click();
  // One request from close(), which falls back to this handler because no close-box handler is
  // set, and one from the EXIT button.
  EXPECT_EQ(close_requests, 2);
  window_.AllowClose();
  EXPECT_TRUE(window_.close());
}

TEST_F(MainWindowTest, AboutOpensFromTheContextMenu) {
  EXPECT_EQ(window_.contextMenuPolicy(), Qt::ActionsContextMenu);
  QAction* about = window_.findChild<QAction*>(QStringLiteral("aboutAction"));
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(window_.actions().contains(about));
  EXPECT_EQ(about->text(), QStringLiteral("关于 VELT(&A)..."));
  QStringList seen;
  // Queued before the action is triggered, because trigger() does not return until the dialog
  // closes. The timer fires inside the dialog's own event loop, reads the texts and presses OK.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen << box->windowTitle();
    for (const char* name : {"aboutName", "aboutVersion", "aboutMaker"}) seen << Find<QLabel>(*box, name)->text();
    Find<QPushButton>(*box, "okButton")->click();
  });
  about->trigger();
  // The window title comes first, then the three labels in the order of the loop above.
  EXPECT_THAT(seen, ElementsAre(QStringLiteral("关于 Mordane公司Veltra程序"), QStringLiteral("Mordane公司Veltra程序"),
                                QStringLiteral("Version 4.0 2006.11.07"), QStringLiteral("Mordane公司 版权所有")));
}

TEST_F(MainWindowTest, FixedSizeWithoutMaximise) {
  // A fixed size shows as equal minimum and maximum sizes.
  EXPECT_EQ(window_.minimumSize(), window_.maximumSize());
  EXPECT_FALSE(window_.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(window_.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_EQ(window_.windowTitle(), QStringLiteral("Veltra系统"));
  // Every control lies inside the window.
  for (QWidget* child : window_.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Only direct children are compared, because a widget's geometry is given in its parent's
    // coordinates. This also covers the labels AddLabel enlarges beyond their given rectangles.
    EXPECT_TRUE(window_.rect().contains(child->geometry())) << child->objectName().toStdString();
  }
}

}  // namespace
}  // namespace veltra::desktop
