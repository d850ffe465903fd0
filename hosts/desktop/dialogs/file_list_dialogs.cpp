/*
 * Builds four modal dialogs over the station's file transfers and the entry points that run them.
 * The two list dialogs hold a FileListView, which gives the dialog its font and vertical layout
 * before the dialog appends its own row of buttons, and fill it from a copy of the records taken
 * once, during construction. The old-file request, the typed upload and the upload selection share
 * one path: read the input, answer empty input with a box, ask for confirmation, then pass the
 * result to Transfers or UploadPreparation. The Run functions build a dialog on the stack and keep
 * it alive until MessageBoxes::RunModal returns.
 */
#include "hosts/desktop/dialogs/file_list_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "hosts/desktop/dialogs/dialog_font.h"

namespace veltra::desktop {
namespace {

// Eight hours in seconds, added to the clock's UTC seconds so that the machine's own time zone
// plays no part in the station's date.
constexpr int64_t kStationZoneSeconds = 8 * 3600;

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// The parent owns the button. Auto-default is turned off because a QDialog otherwise lets its push
// buttons take over Enter as focus moves; a dialog that wants Enter to submit calls setDefault on
// one button. The object name is what the tests find the button by.
QPushButton* Button(QWidget& parent, const char* name, const char* text) {
  auto* button = new QPushButton(QString::fromUtf8(text), &parent);
  button->setObjectName(QString::fromUtf8(name));
  button->setAutoDefault(false);
  return button;
}

// The time is shifted first and then broken down as UTC, which yields the station's calendar day:
// 1700000000 is 22:13 on 14 November 2023 in UTC, but 1700028800 reads as 06:13 on the 15th. tm
// counts years from 1900 and months from 0, hence the two additions.
QDate StationToday(Clock& clock) {
  const time_t shifted = static_cast<time_t>(clock.Now() + kStationZoneSeconds);
  std::tm t{};
  gmtime_r(&shifted, &t);
  return QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

// Fills a format holding one or two %s and no other conversion. With a single %s the second
// argument is surplus, which snprintf evaluates and ignores, so b may be left out.
std::string Formatted(const char* format, const std::string& a, const std::string& b = {}) {
  const int length = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
  // The first call only measures. The extra byte takes the terminator that the second call writes,
  // and pop_back drops it again; should measuring fail with a negative length, the buffer is that
  // one byte and the result is an empty string.
  std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, a.c_str(), b.c_str());
  text.pop_back();
  return text;
}

}  // namespace

// ---- FileListView ----

FileListView::FileListView(QDialog& dialog, const char* head, const char* date_column) {
  // The dialog must not have a layout yet, since this installs the QVBoxLayout that the dialogs
  // later reach through layout(). The widgets are children of the dialog, so the view's pointers
  // stay valid as long as the dialog does and the view deletes nothing.
  ApplyDialogFont(dialog);
  auto* layout = new QVBoxLayout(&dialog);
  auto* count_line = new QHBoxLayout;
  count_line->addWidget(new QLabel(QString::fromUtf8(head), &dialog));
  count_ = new QLabel(QStringLiteral("0"), &dialog);
  count_->setObjectName(QStringLiteral("rowCount"));
  count_line->addWidget(count_);
  count_line->addWidget(new QLabel(QStringLiteral("个文件"), &dialog));
  count_line->addStretch();
  layout->addLayout(count_line);

  table_ = new QTreeWidget(&dialog);
  table_->setObjectName(QStringLiteral("files"));
  table_->setRootIsDecorated(false);
  table_->setSortingEnabled(false);
  table_->header()->setSectionsClickable(false);
  table_->header()->setDefaultAlignment(Qt::AlignCenter);
  // Names that differ only in their dates keep their ends in view.
  table_->setTextElideMode(Qt::ElideMiddle);
  table_->setHeaderLabels({QStringLiteral("文件名"), QStringLiteral("大小"), QString::fromUtf8(date_column),
                           QStringLiteral("状态")});
  // Pixel widths in the order of the header labels. The minimum width below repeats them, 491 in
  // all plus 24, so a changed column must be changed in both places.
  const int widths[] = {196, 80, 115, 100};
  for (int column = 0; column < 4; ++column) table_->setColumnWidth(column, widths[column]);
  table_->setMinimumWidth(196 + 80 + 115 + 100 + 24);
  layout->addWidget(table_);
}

// Replaces whatever was shown: clear() deletes the old items, and each new item is inserted into
// the table, which owns it, by its constructor. Rows keep the order of the vector, as sorting is
// off.
void FileListView::Show(const std::vector<FileListRow>& rows) {
  table_->clear();
  for (const FileListRow& row : rows) {
    auto* item = new QTreeWidgetItem(table_, {Q(row.name), Q(std::to_string(row.size)), Q(row.date), Q(row.status)});
    for (int column = 0; column < 4; ++column) item->setTextAlignment(column, Qt::AlignCenter);
    // The tooltip carries the whole name, which the column may show cut in the middle.
    item->setToolTip(0, item->text(0));
  }
  // The cast settles which overload of QString::number is meant, whatever integer type size_t is
  // on the platform.
  count_->setText(QString::number(static_cast<qlonglong>(rows.size())));
}

// ---- Old-file request ----

OldFileRequestDialog::OldFileRequestDialog(Transfers& transfers, Clock& clock, MessageBoxes& boxes, QWidget* parent)
    : QDialog(parent), transfers_(transfers), boxes_(boxes) {
  setWindowTitle(QStringLiteral("申请旧文件"));
  setModal(true);
  ApplyDialogFont(*this);
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("请首先选择您要申请的文件日期"), this), 0, 0, 1, 2);
  layout->addWidget(new QLabel(QStringLiteral("文件日期："), this), 1, 0);
  // The clock is read here once and not kept, so a dialog left open past midnight still has the
  // day it was opened on.
  date_ = new QDateEdit(StationToday(clock), this);
  date_->setObjectName(QStringLiteral("date"));
  date_->setCalendarPopup(true);
  date_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  layout->addWidget(date_, 1, 1);
  layout->addWidget(new QLabel(QStringLiteral("然后输入您要申请的文件名称"), this), 2, 0, 1, 2);
  layout->addWidget(new QLabel(QStringLiteral("文件名："), this), 3, 0);
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("name"));
  layout->addWidget(name_, 3, 1);
  auto* buttons = new QHBoxLayout;
  QPushButton* request = Button(*this, "request", "申请");
  request->setDefault(true);  // Enter in the name field requests
  QPushButton* close = Button(*this, "close", "退出");
  buttons->addStretch();
  buttons->addWidget(request);
  buttons->addWidget(close);
  layout->addLayout(buttons, 4, 0, 1, 2);
  connect(request, &QPushButton::clicked, this, &OldFileRequestDialog::OnRequest);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

// The dialog stays open: a new request replaces one not yet sent.
void OldFileRequestDialog::OnRequest() {
  // Trimming comes before the check, so a name of blanks alone counts as empty, and the trimmed
  // form is what the question shows and the request carries.
  const std::string name = S(name_->text().trimmed());
  if (name.empty()) {
    boxes_.Show(this, "请输入您要申请文件的类型码！", kDefaultCaption, BoxStyle::Information);
    return;
  }
  const QDate date = date_->date();
  // Large enough for any three ints: at most 11 characters each, two slashes and the terminator
  // make 36.
  char date_text[48];
  std::snprintf(date_text, sizeof date_text, "%04d/%02d/%02d", date.year(), date.month(), date.day());
  const std::string question = Formatted("您真的要申请日期为(%s)的\n旧文件(%s)吗?", date_text, name);
  if (boxes_.Show(this, question, kSystemCaption, BoxStyle::QuestionOkCancel) != BoxAnswer::Ok) return;
  // Packs the date into decimal digits: 3 February 2023 gives 20230000 + 200 + 3 = 20230203.
  const uint32_t yyyymmdd = static_cast<uint32_t>(date.year() * 10000 + date.month() * 100 + date.day());
  transfers_.HandOverOldFileRequest(name, yyyymmdd);
}

// ---- Receive list ----

ReceiveListDialog::ReceiveListDialog(Transfers& transfers, Clock& clock, MessageBoxes& boxes, QWidget* parent)
    : QDialog(parent),
      transfers_(transfers),
      clock_(clock),
      boxes_(boxes),
      view_(*this, "目前接收列表中有", "日期") {
  // By now view_ has been built in the initializer list, so the font, the layout and the empty
  // table are already in place; setting the font or a layout again here is not needed.
  setWindowTitle(QStringLiteral("用户端接收文件列表"));
  setModal(true);
  auto* buttons = new QHBoxLayout;
  QPushButton* request = Button(*this, "requestOldFile", "文件申请");
  QPushButton* close = Button(*this, "close", "退出");
  buttons->addStretch();
  buttons->addWidget(request);
  buttons->addWidget(close);
  // The cast holds because FileListView's constructor gave this dialog a QVBoxLayout; another
  // layout type there would break it here and in the send list.
  static_cast<QVBoxLayout*>(layout())->addLayout(buttons);
  // The request opens as a nested modal dialog with this one as parent, and the click returns once
  // it has closed. The clock is kept as a member for this call.
  connect(request, &QPushButton::clicked, this, [this] { RunOldFileRequest(transfers_, clock_, boxes_, this); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  // The rows are a snapshot; records that change while the dialog is open do not appear in it.
  view_.Show(ReceiveListRows(transfers.CopyFileRecords()));
}

// ---- Send list ----

SendListDialog::SendListDialog(Transfers& transfers, UploadPreparation& preparation, MessageBoxes& boxes,
                               QWidget* parent)
    : QDialog(parent),
      preparation_(preparation),
      boxes_(boxes),
      view_(*this, "目前列表中有", "时间") {
  setWindowTitle(QStringLiteral("用户端发送文件列表"));
  setModal(true);
  auto* typed = new QHBoxLayout;
  typed->addWidget(new QLabel(QStringLiteral("手工输入要上传的文件名，文件名："), this));
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("name"));
  typed->addWidget(name_);
  QPushButton* upload = Button(*this, "upload", "上传");
  upload->setDefault(true);  // Enter in the name field uploads
  QPushButton* close = Button(*this, "close", "退出");
  typed->addWidget(upload);
  typed->addWidget(close);
  static_cast<QVBoxLayout*>(layout())->addLayout(typed);
  connect(upload, &QPushButton::clicked, this, &SendListDialog::OnUpload);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  view_.Show(SendListRows(transfers.CopyFileRecords()));
  name_->clear();
}

// The list is not refreshed: the file shows once the master lists it back
// and the dialog is opened again.
void SendListDialog::OnUpload() {
  // As in the old-file request, blanks alone count as no name. The field is not cleared
  // afterwards, so the same name can be submitted again.
  const std::string name = S(name_->text().trimmed());
  if (name.empty()) {
    boxes_.Show(this, "请输入您要上传的文件名称！", kDefaultCaption, BoxStyle::Information);
    return;
  }
  const std::string question = Formatted("您肯定要发送文件%s吗？", name);
  if (boxes_.Show(this, question, kSystemCaption, BoxStyle::QuestionOkCancel) != BoxAnswer::Ok) return;
  // The dialog stays open whatever the outcome. An upload that was sent or handed over gets no
  // box, since the rest is reported in the log.
  switch (preparation_.ApplyTypedUpload(name)) {
    case ApplyOutcome::Sent:
      break;
    // With Compress set the send thread makes the gzip copy (seconds for a
    // large file, which the window does not wait for) and logs
    // "压缩文件失败！" when it cannot, so a typed upload is never answered
    // with a failed compression here.
    case ApplyOutcome::HandedOver:
    case ApplyOutcome::CompressionFailed:
      break;
    // The reasons are logged; the box says that it failed, over the dialog
    // that hides the panel.
    case ApplyOutcome::Refused:
      boxes_.Show(this, Formatted("文件%s不能上传：发送文件失败!（原因见信息栏）", name), kDefaultCaption,
                  BoxStyle::Warning);
      break;
    case ApplyOutcome::NotSent:
      boxes_.Show(this, "发送文件目录包失败!", kDefaultCaption, BoxStyle::Warning);
      break;
  }
}

// ---- Upload selection ----

UploadSelectionDialog::UploadSelectionDialog(const std::string& send_folder, FileSystem& fs,
                                             UploadPreparation& preparation, MessageBoxes& boxes, QWidget* parent)
    : QDialog(parent), send_folder_(send_folder), fs_(fs), preparation_(preparation), boxes_(boxes) {
  setWindowTitle(QStringLiteral("选择要上传的文件"));
  setModal(true);
  ApplyDialogFont(*this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("请从上传文件目录选择您要上传的文件"), this));
  names_ = new QListWidget(this);
  names_->setObjectName(QStringLiteral("names"));
  // Sorting is on before the names are added, so each is inserted at its sorted place. That order
  // is also the one in which OnUpload collects the selection.
  names_->setSortingEnabled(true);
  names_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  names_->setTextElideMode(Qt::ElideMiddle);
  // Without a horizontal scroll bar the rows are as wide as the list, so a
  // long name is cut in the middle rather than run off its right edge.
  names_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  names_->setUniformItemSizes(true);
  layout->addWidget(names_);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* upload = buttons->addButton(QStringLiteral("上传"), QDialogButtonBox::AcceptRole);
  upload->setObjectName(QStringLiteral("upload"));
  QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancel"));
  layout->addWidget(buttons);
  connect(upload, &QPushButton::clicked, this, &UploadSelectionDialog::OnUpload);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // This dialog is not visible yet, so the box is placed over the parent. Returning leaves the
  // list empty but the dialog usable: it can still be opened, and its upload button then answers
  // that nothing is selected.
  if (send_folder_.empty()) {
    boxes_.Show(parent, "请您先设置上传文件路径！", kDefaultCaption, BoxStyle::Information);
    return;
  }
  // When the folder cannot be listed the optional is empty, and the list stays empty without a
  // box. Each item is owned by names_, which its constructor adds it to.
  if (std::optional<std::vector<std::string>> files = fs_.ListFiles(send_folder_)) {
    for (const std::string& file : *files) {
      auto* item = new QListWidgetItem(Q(file), names_);
      item->setToolTip(item->text());
    }
  }
}

// Walks the rows from the top, so the names come in list order and not in the order they were
// clicked. Collecting stops at kMaxUploadSelection; the question counts and lists exactly the
// names that were collected.
void UploadSelectionDialog::OnUpload() {
  std::vector<std::string> chosen;
  for (int row = 0; row < names_->count() && chosen.size() < kMaxUploadSelection; ++row) {
    if (names_->item(row)->isSelected()) chosen.push_back(S(names_->item(row)->text()));
  }
  if (chosen.empty()) {
    boxes_.Show(this, "请先选择要上传的文件", "提示", BoxStyle::Information);
    return;
  }
  // The names go below the question, one to a line; the space ends the question's own line, as in
  // "吗？ \na.txt\nb.txt".
  std::string list = " ";
  for (const std::string& name : chosen) {
    list += '\n';
    list += name;
  }
  // The fixed text takes 38 bytes in UTF-8; with at most 20 digits for a 64-bit count and the
  // terminator that is 59.
  char head[64];
  std::snprintf(head, sizeof head, "您肯定要上传这 %zu 个文件吗？", chosen.size());
  if (boxes_.Show(this, head + list, kSystemCaption, BoxStyle::QuestionOkCancel) != BoxAnswer::Ok) return;
  (void)preparation_.StoreUploadSelection(chosen);
  // Reached after a confirmed question alone. A cancelled one returns earlier and leaves the
  // dialog open with its selection intact.
  accept();
}

// ---- The buttons' entry points ----

void RunReceiveList(Transfers& transfers, Clock& clock, MessageBoxes& boxes, QWidget* parent) {
  ReceiveListDialog dialog(transfers, clock, boxes, parent);
  boxes.RunModal(dialog);
}

void RunSendList(Transfers& transfers, UploadPreparation& preparation, MessageBoxes& boxes, QWidget* parent) {
  SendListDialog dialog(transfers, preparation, boxes, parent);
  boxes.RunModal(dialog);
}

// Serves both the main window and the receive list, which passes itself as parent so that the
// request opens on top of it.
void RunOldFileRequest(Transfers& transfers, Clock& clock, MessageBoxes& boxes, QWidget* parent) {
  OldFileRequestDialog dialog(transfers, clock, boxes, parent);
  boxes.RunModal(dialog);
}

void RunUploadSelection(const std::string& send_folder, FileSystem& fs, UploadPreparation& preparation,
                        MessageBoxes& boxes, QWidget* parent) {
  {
    // The inner block destroys the dialog before the flag is set. Any confirmed names were stored
    // while it ran, so they are in place by the time the selection is marked as made, and a
    // cancelled dialog marks it with no names stored by it.
    UploadSelectionDialog dialog(send_folder, fs, preparation, boxes, parent);
    boxes.RunModal(dialog);
  }
  preparation.MarkSelectionMade();
}

}  // namespace veltra::desktop
