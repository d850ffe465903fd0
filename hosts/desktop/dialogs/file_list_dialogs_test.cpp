/*
 * Drives the file dialogs through their real widgets, found by object name, and checks what they
 * show and what reaches the transfers and the upload preparation. The fixture combines a test
 * station with RecordedBoxes, which stands in for the message boxes, keeps the text, caption and
 * style of each and gives the queued answers. Most tests build a dialog directly and click its
 * buttons without running a modal loop. Where a modal loop does run, a timer queued beforehand
 * closes the dialog, or the call would not return.
 */
#include "hosts/desktop/dialogs/file_list_dialogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <QKeyEvent>

#include "hosts/desktop/dialogs/recorded_boxes_test_support.h"
#include "hosts/desktop/dialogs/sample_records.h"
#include "transfer/file_dir_entry.h"
#include "transfer/upload_test_fixture.h"

namespace veltra::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 1700000000 is 2023-11-14 22:13 UTC, already the 15th in the station's zone.
constexpr int32_t kListed = 1700000000;

// UploadStation supplies the transfers, clock, file system, settings and send folder that the
// dialogs are built on. A test adds its records or files before it builds a dialog, because the
// lists are filled in the constructors.
class FileDialogsTest : public ::testing::Test, public test::UploadStation {
 protected:
  // All records share the time kListed, so each row is expected to show 2023-11-15 06:13, which is
  // 22:13 UTC plus eight hours.
  void Add(const char* name, FileFlags flags, FileStatus status, uint32_t size = 100) {
    AppendSampleRecord(transfers_, name, flags, status, size, kListed);
  }
  // The master's list: fetched, refused, not fetched by itself, the log item
  // it asks for, and an upload of the station.
  void AddFixtureRecords() {
    Add("received.txt", FF_AUTO, FileStatus::Received, 1234);
    Add("refused.dat", FF_AUTO, FileStatus::Refused);
    Add("on-request.txt", FileFlags{}, FileStatus::Need);
    Add("#LOG#", FF_UPLOAD, FileStatus::Need);
    Add("UP.TXT", FF_UPLOAD | FF_STATION, FileStatus::Uploading, 42);
  }
  // Looks a widget up by type and object name. The names set in the dialogs are therefore relied
  // on here, and renaming one there fails the lookup with that name in the message.
  template <typename W>
  static W& Find(QWidget& dialog, const char* name) {
    W* widget = dialog.findChild<W*>(QString::fromUtf8(name));
    EXPECT_NE(widget, nullptr) << name;
    return *widget;
  }
  // click() runs the connected slot before it returns, so the boxes and their effects can be
  // checked on the next line.
  static void Click(QWidget& d, const char* name) { Find<QAbstractButton>(d, name).click(); }
  // Reads the four columns as displayed, top to bottom, so a test compares both the texts and the
  // order of the rows.
  static std::vector<std::vector<std::string>> Rows(QWidget& d) {
    QTreeWidget& table = Find<QTreeWidget>(d, "files");
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < table.topLevelItemCount(); ++i) {
      std::vector<std::string> row;
      for (int c = 0; c < 4; ++c) row.push_back(table.topLevelItem(i)->text(c).toStdString());
      rows.push_back(row);
    }
    return rows;
  }
  // Reads the label and not the table, so a count that disagrees with the rows would show up.
  static std::string Count(QWidget& d) { return Find<QLabel>(d, "rowCount").text().toStdString(); }
  std::vector<std::string> ListedNames(QWidget& d) {
    QListWidget& list = Find<QListWidget>(d, "names");
    std::vector<std::string> names;
    for (int i = 0; i < list.count(); ++i) names.push_back(list.item(i)->text().toStdString());
    return names;
  }
  // Sets the state of every row, so names left out are deselected. The order of the names given
  // does not matter.
  void SelectNames(QWidget& d, const std::vector<std::string>& names) {
    QListWidget& list = Find<QListWidget>(d, "names");
    for (int i = 0; i < list.count(); ++i) {
      const std::string text = list.item(i)->text().toStdString();
      list.item(i)->setSelected(std::find(names.begin(), names.end(), text) != names.end());
    }
  }

  // Answers are used up in turn. With none queued a question is confirmed, which is why the tests
  // queue Cancel for one click and then simply click again.
  test::RecordedBoxes boxes_;
};

TEST_F(FileDialogsTest, EmptyListsShowNoRows) {
  ReceiveListDialog receive(transfers_, clock_, boxes_);
  SendListDialog send(transfers_, preparation_, boxes_);
  EXPECT_EQ(Count(receive), "0");
  EXPECT_EQ(Count(send), "0");
  EXPECT_THAT(Rows(receive), IsEmpty());
}

// Of the five fixture records three belong in the receive list and one in the send list; the two
// dialogs are built from the same records.
TEST_F(FileDialogsTest, EachListShowsItsRecordsWithStationDatesAndStatusTexts) {
  AddFixtureRecords();
  ReceiveListDialog receive(transfers_, clock_, boxes_);
  EXPECT_EQ(receive.windowTitle(), "用户端接收文件列表");
  EXPECT_EQ(Count(receive), "3");
  EXPECT_THAT(Rows(receive), ElementsAre(ElementsAre("received.txt", "1234", "2023-11-15 06:13", "接收完毕"),
                                         ElementsAre("refused.dat", "100", "2023-11-15 06:13", "拒绝接收"),
                                         ElementsAre("on-request.txt", "100", "2023-11-15 06:13", "需要请求")));

  SendListDialog send(transfers_, preparation_, boxes_);
  EXPECT_EQ(Count(send), "1");  // "#LOG#" is in neither list
  EXPECT_THAT(Rows(send), ElementsAre(ElementsAre("UP.TXT", "42", "2023-11-15 06:13", "正在上传 ...")));

  QTreeWidget& table = Find<QTreeWidget>(send, "files");
  // The third header is the one that differs between the lists: 时间 here, 日期 in the receive list.
  EXPECT_EQ(table.headerItem()->text(2), "时间");
  EXPECT_EQ(table.columnWidth(0), 196);
  EXPECT_EQ(table.columnWidth(2), 115);
  EXPECT_EQ(table.topLevelItem(0)->textAlignment(1), Qt::AlignCenter);
  EXPECT_FALSE(table.header()->sectionsClickable());
}

// Covers both places that show names, the table and the selection list. Each must cut in the
// middle and keep the full text in its tooltip.
TEST_F(FileDialogsTest, LongNamesAreCutInTheMiddleWithTheWholeNameInTheTooltip) {
  const std::string name = "基金管理人每日净值与份额变动明细表_20261222_第三批次.txt";
  Add(name.c_str(), FF_AUTO, FileStatus::Received);
  ReceiveListDialog receive(transfers_, clock_, boxes_);
  QTreeWidget& table = Find<QTreeWidget>(receive, "files");
  EXPECT_EQ(table.textElideMode(), Qt::ElideMiddle);
  EXPECT_EQ(table.topLevelItem(0)->toolTip(0).toStdString(), name);
  // The column stays narrower than the name, so the view cuts it.
  receive.show();
  // Lets the pending show and layout events run, so the section size is the one the visible table
  // uses.
  QApplication::processEvents();
  EXPECT_LT(table.header()->sectionSize(0), table.fontMetrics().horizontalAdvance(QString::fromStdString(name)));

  PutFile(name, test::TextBytes(1));
  UploadSelectionDialog selection(conf_.send_folder, fs_, preparation_, boxes_);
  QListWidget& names = Find<QListWidget>(selection, "names");
  EXPECT_EQ(names.textElideMode(), Qt::ElideMiddle);
  EXPECT_EQ(names.item(0)->toolTip().toStdString(), name);
  // The list does not scroll sideways, so the view cuts a long name instead
  // of running it off the list's edge.
  selection.show();
  QApplication::processEvents();
  EXPECT_FALSE(names.horizontalScrollBar()->isVisible());
}

TEST_F(FileDialogsTest, TypedUploadTrimsTheNameAsksAndApplies) {
  PutFile("report.txt", test::TextBytes(10));
  SendListDialog send(transfers_, preparation_, boxes_);
  QLineEdit& name = Find<QLineEdit>(send, "name");

  name.setText("   ");
  // A name of three blanks is trimmed to nothing, so the empty-name box appears and no question is
  // asked.
  Click(send, "upload");
  EXPECT_THAT(boxes_.Texts(), ElementsAre("请输入您要上传的文件名称！"));

  name.setText("  report.txt ");
  boxes_.answers = {BoxAnswer::Cancel};
  Click(send, "upload");
  EXPECT_EQ(boxes_.shown.back().text, "您肯定要发送文件report.txt吗？");
  EXPECT_EQ(boxes_.shown.back().caption, "Veltra系统");
  // The cancelled question must leave nothing applied; the same name is then confirmed by the next
  // click.
  EXPECT_THAT(Applications(), IsEmpty());

  Click(send, "upload");
  ASSERT_EQ(Applications().size(), 1u);
  EXPECT_THAT(NewMessages(), ElementsAre("已发送文件上传申请，请等待....."));
  EXPECT_EQ(Count(send), "0");  // not refreshed

  // The gzip copy is made by the send thread, which logs its failure.
  conf_.compress = true;
  // A plain file takes the place of the gz folder, so the compressed copy cannot be made.
  test::WriteFile(send_ / "gz", "not a folder");
  const size_t boxes = boxes_.shown.size();
  Click(send, "upload");
  EXPECT_EQ(boxes_.shown.size(), boxes + 1);  // the question alone
  // Does the send thread's work in the test's own thread, so the failure is logged by the time the
  // next line looks for it. The count of applications stays at the one from before.
  preparation_.UploadSelectedFiles();
  EXPECT_THAT(NewMessages(), ::testing::Contains("压缩文件失败！"));
  EXPECT_EQ(Applications().size(), 1u);

  // A name the send folder lacks: the box says so over the dialog.
  name.setText("missing.txt");
  // Compress is still on, yet the box comes during the click: a missing file is refused at once
  // and not left for the send thread to find.
  Click(send, "upload");
  EXPECT_EQ(boxes_.shown.back().text, "文件missing.txt不能上传：发送文件失败!（原因见信息栏）");
  EXPECT_EQ(boxes_.shown.back().style, BoxStyle::Warning);
}

// Enter in the name fields submits: the request and the typed upload are
// their dialogs' default buttons.
TEST_F(FileDialogsTest, EnterSubmitsTheRequestAndTheTypedUpload) {
  OldFileRequestDialog request(transfers_, clock_, boxes_);
  SendListDialog send(transfers_, preparation_, boxes_);
  // The casts give both pointers one type, which the braced list needs to be deduced.
  for (QDialog* dialog : {static_cast<QDialog*>(&request), static_cast<QDialog*>(&send)}) {
    dialog->show();
    QLineEdit& name = Find<QLineEdit>(*dialog, "name");
    name.setFocus();
    boxes_.shown.clear();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Sent straight to the field, so the test does not depend on the window being active. The line
    // edit passes Return on to its dialog, which clicks the default button; with an empty name
    // exactly one box shows that it was the submit button.
    QApplication::sendEvent(&name, &enter);
    EXPECT_EQ(boxes_.shown.size(), 1u) << dialog->windowTitle().toStdString();  // the empty name's box
    EXPECT_TRUE(dialog->isVisible());
  }
}

TEST_F(FileDialogsTest, OldFileRequestStartsTodayAndHandsOverTheConfirmedRequest) {
  OldFileRequestDialog request(transfers_, clock_, boxes_);
  // The expected day is the fixture clock's in the station's zone.
  EXPECT_EQ(Find<QDateEdit>(request, "date").date(), QDate(2023, 11, 15));
  Click(request, "request");
  EXPECT_THAT(boxes_.Texts(), ElementsAre("请输入您要申请文件的类型码！"));

  Find<QDateEdit>(request, "date").setDate(QDate(2023, 2, 3));
  Find<QLineEdit>(request, "name").setText(" FUNDNAV ");
  boxes_.answers = {BoxAnswer::Cancel};
  Click(request, "request");
  EXPECT_EQ(boxes_.shown.back().text, "您真的要申请日期为(2023/02/03)的\n旧文件(FUNDNAV)吗?");
  // Cancelling must leave no action pending, so the code found after the second click comes from
  // the confirmed request.
  EXPECT_EQ(transfers_.PendingCode(), kNoAction);

  Click(request, "request");
  EXPECT_EQ(transfers_.PendingCode(), kSendOldFileRequest);
  // Reads the request back from the pending packet, which checks the trimmed name and the packed
  // date as they would be sent: 3 February 2023 as 20230203.
  const std::optional<FileRequest> sent = ReadFileRequestPacket(Pending().packet);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->name, "FUNDNAV");
  EXPECT_EQ(sent->date, 20230203u);
  // Holds without the dialog ever being run, because the constructor sets it modal.
  EXPECT_TRUE(request.isModal());
}

TEST_F(FileDialogsTest, UploadSelectionConfirmsTheChosenNamesAndAlwaysSetsTheFlag) {
  PutFile("b.txt", test::TextBytes(1));
  PutFile("a.txt", test::TextBytes(1));
  PutFile("c.txt", test::TextBytes(1));
  // The flag file is an ordinary file to the listing and is expected among the names, while the gz
  // folder made next is not.
  PutFlag("a.txt.ok", kFileTime);
  std::filesystem::create_directories(send_ / "gz");
  UploadSelectionDialog dialog(conf_.send_folder, fs_, preparation_, boxes_);
  // The files were created as b, a, c; the sorted list shows that the order comes from the widget.
  EXPECT_THAT(ListedNames(dialog), ElementsAre("a.txt", "a.txt.ok", "b.txt", "c.txt"));

  Click(dialog, "upload");
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, "请先选择要上传的文件");
  EXPECT_EQ(boxes_.shown[0].caption, "提示");

  // Given out of order on purpose: the question and the stored selection must both follow the
  // list's order.
  SelectNames(dialog, {"c.txt", "a.txt", "b.txt"});
  boxes_.answers = {BoxAnswer::Cancel};
  Click(dialog, "upload");
  EXPECT_EQ(boxes_.shown.back().text, "您肯定要上传这 3 个文件吗？ \na.txt\nb.txt\nc.txt");
  // A QDialog's result starts as Rejected, so this shows that accept() has not been called, not
  // that the dialog was closed.
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_THAT(Selection().names, IsEmpty());

  Click(dialog, "upload");
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_THAT(Selection().names, ElementsAre("a.txt", "b.txt", "c.txt"));
}

TEST_F(FileDialogsTest, UploadSelectionOpenerSetsTheFlagOnCancelAndAnEmptyFolderIsReported) {
  // Fires once the modal loop is running, when the selection dialog is the active modal widget.
  // Closing it counts as a cancel, so the flag must be set with no names stored.
  QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
  RunUploadSelection(conf_.send_folder, fs_, preparation_, boxes_, nullptr);
  EXPECT_TRUE(Selection().selection_made);
  EXPECT_THAT(Selection().names, IsEmpty());

  // The box appears during construction, before the dialog is shown. It is the only one recorded,
  // so the cancelled run above showed none.
  UploadSelectionDialog unset("", fs_, preparation_, boxes_);
  EXPECT_THAT(boxes_.Texts(), ElementsAre("请您先设置上传文件路径！"));
  EXPECT_THAT(ListedNames(unset), IsEmpty());
}

TEST_F(FileDialogsTest, ReceiveListOpensTheOldFileRequestOnTop) {
  ReceiveListDialog receive(transfers_, clock_, boxes_);
  std::string title;
  // Queued before the click because the click does not return until the nested dialog closes. For
  // the same reason title is still alive when the lambda writes to it.
  QTimer::singleShot(0, [&title] {
    QWidget* top = QApplication::activeModalWidget();
    title = top->windowTitle().toStdString();
    top->close();
  });
  Click(receive, "requestOldFile");
  EXPECT_EQ(title, "申请旧文件");
}

}  // namespace
}  // namespace veltra::desktop
