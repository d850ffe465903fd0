/*
 * Builds the station's main window in code and turns the station's calls into changes of its
 * widgets. The constructor lays everything out in dialog units and enters each text widget in
 * text_fields_, through which SetText and Text later find it by its DisplayText. Buttons go the
 * other way: a click reaches a slot, which calls the matching entry of actions_ or the close
 * handler. UpdateDialogButtons alone decides whether the five dialog buttons are enabled, from
 * actions_ and link_up_. A close event is refused and handed to a handler until AllowClose has
 * been called.
 */
#include "hosts/desktop/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QPainter>
#include <QTimer>

#include "hosts/desktop/about_dialog.h"
#include "hosts/desktop/dialogs/dialog_font.h"
#include "hosts/desktop/dialogs/dialog_units.h"
#include "hosts/desktop/elided_widgets.h"
#include "hosts/desktop/picture_button.h"

namespace veltra::desktop {
namespace {

// The light's side in pixels, not dialog units: the picture is scaled to it whatever the font.
constexpr int kLightSize = 30;
// Pixels between the light and the status field it stands left of.
constexpr int kLightGap = 4;
// Divides the info panel's height into rows; see SetInfoExtent.
constexpr int kInfoRowsInView = 6;
// The station's zone, UTC+8, whatever the machine's.
constexpr int kStationZoneSeconds = 8 * 3600;

// Draws the SVG resource at the size it declares itself. A new pixmap's contents are undefined, so
// it is made transparent before the picture is drawn on it.
QPixmap Picture(const QString& name) {
  QSvgRenderer renderer(QStringLiteral(":/pictures/%1.svg").arg(name));
  QPixmap pixmap(renderer.defaultSize());
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter);
  return pixmap;
}

// The switch has no default label, so a compiler that checks enum switches can point out a new
// StatusLight without a picture. The return after it serves values outside the enum.
QString LightPictureName(StatusLight picture) {
  switch (picture) {
    case StatusLight::UpFirst:
      return QStringLiteral("light_up_1");
    case StatusLight::UpSecond:
      return QStringLiteral("light_up_2");
    case StatusLight::DownRed:
      return QStringLiteral("light_down_red");
    case StatusLight::DownOrange:
      return QStringLiteral("light_down_orange");
  }
  return QStringLiteral("light_down_red");
}

// Sorted as the lists sort: without regard to case, then by code point.
bool SortsBefore(const QString& a, const QString& b) {
  // "b.txt" comes before "Z.gz" although 'Z' has the lower code. Only names equal but for case
  // reach the second comparison, where "A.txt" comes before "a.txt". Without it neither would sort
  // before the other.
  const int folded = a.compare(b, Qt::CaseInsensitive);
  return folded != 0 ? folded < 0 : a < b;
}

}  // namespace

// The two function members start with working defaults, so the window runs without a host: its
// dialogs run their own exec, and the question sound is the application's beep. The flags name the
// title bar's parts one by one and leave out the maximise button.
MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      run_modal_([](QDialog& dialog) { return dialog.exec(); }),
      question_sound_([] { QApplication::beep(); }) {
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(QStringLiteral("Veltra系统"));
  setWindowIcon(QIcon(QStringLiteral(":/pictures/program.svg")));
  // Set before any DialogUnits is made: this function and the Build functions each derive their
  // units from font(), so a later change would leave the controls laid out for another font.
  setFont(CjkFont(QStringLiteral("宋体"), 9));
  const DialogUnits du(font());
  setFixedSize(du.Size(366, 291));

  // The frame first, so that the controls it frames lie above it.
  auto* frame = new QGroupBox(this);
  frame->setGeometry(du.Rect(13, 79, 338, 113));

  // The order matters from here on. PlaceStatusLight reads the status field's geometry, which
  // BuildFileArea sets; UpdateDialogButtons touches all five dialog buttons; StartOwnClock writes
  // to the date and time labels of BuildStationRow.
  BuildPictures();
  BuildStationRow();
  BuildFileArea();
  BuildInfoPanel();
  BuildButtons();
  PlaceStatusLight();
  // No actions are set yet, so this disables all five dialog buttons.
  UpdateDialogButtons();
  StartOwnClock();

  // Window managers keep their window menus to themselves: the About item is
  // in the window's own context menu.
  auto* about = new QAction(QString::fromUtf8(kAboutMenuText), this);
  about->setObjectName(QStringLiteral("aboutAction"));
  connect(about, &QAction::triggered, this, &MainWindow::ShowAbout);
  addAction(about);
  // With this policy Qt builds the context menu from the window's own actions, so addAction is all
  // the item needs.
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

QLabel* MainWindow::AddLabel(const QString& text, const QRect& rect, const char* name) {
  auto* label = new QLabel(text, this);
  // A line of CJK text is taller than 8 units at some fonts: let it overflow
  // downwards rather than clip.
  label->setGeometry(rect.adjusted(0, -1, 8, 3));
  // Captions that never change pass no name; a label that has to be found by findChild needs one.
  if (name != nullptr) label->setObjectName(QString::fromLatin1(name));
  return label;
}

// Read-only and out of the focus chain, so neither Tab nor a click gives it the keyboard. The
// caller enters it in text_fields_.
QLineEdit* MainWindow::AddField(const QRect& rect, const char* name) {
  auto* field = new QLineEdit(this);
  field->setReadOnly(true);
  field->setFocusPolicy(Qt::NoFocus);
  field->setGeometry(rect);
  field->setObjectName(QString::fromLatin1(name));
  return field;
}

// Unlike AddLabel and AddField, this enters the widget in text_fields_ itself and returns nothing.
void MainWindow::AddProgressField(DisplayText which, const QRect& rect, const char* name) {
  auto* field = new ElidedField(this);
  field->setGeometry(rect);
  field->setObjectName(QString::fromLatin1(name));
  text_fields_[which] = field;
}

void MainWindow::BuildPictures() {
  const DialogUnits du(font());
  // The positions are in dialog units, but each label takes its picture's own size in pixels, so
  // the pictures do not grow with the font.
  const struct {
    const char* picture;
    const char* name;
    int x;
    int y;
  } pictures[] = {{"logo", "logo", 40, 1}, {"title", "title", 95, 5}, {"banner", "versionBanner", 242, 41}};
  for (const auto& p : pictures) {
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(p.name));
    const QPixmap pixmap = Picture(QString::fromLatin1(p.picture));
    label->setPixmap(pixmap);
    label->setGeometry(QRect(du.Point(p.x, p.y), pixmap.size()));
    // Only the logo is kept, for ShowLogo. The string_view makes this a comparison of the
    // characters; two const char* would compare as addresses.
    if (std::string_view(p.picture) == "logo") logo_ = label;
  }
}

void MainWindow::BuildStationRow() {
  const DialogUnits du(font());
  // Blank until the station knows them: no made-up number, date or time.
  text_fields_[DisplayText::StationNo] = AddLabel(QString(), du.Rect(20, 67, 80, 8), "stationNo");
  AddLabel(QStringLiteral("用户类别："), du.Rect(107, 67, 44, 8));
  text_fields_[DisplayText::UserType] = AddLabel(QString(), du.Rect(149, 67, 88, 8), "userType");
  text_fields_[DisplayText::Date] = AddLabel(QString(), du.Rect(252, 67, 41, 8), "date");
  text_fields_[DisplayText::Time] = AddLabel(QString(), du.Rect(301, 67, 33, 8), "time");
}

void MainWindow::BuildFileArea() {
  const DialogUnits du(font());
  AddLabel(QStringLiteral("已收文件"), du.Rect(22, 97, 37, 8));
  received_ = new ElidedComboBox(this);
  received_->setObjectName(QStringLiteral("receivedFiles"));
  received_->setGeometry(du.Rect(71, 94, 130, 13));
  receive_list_ = new PictureButton(QStringLiteral("BROWS"), QStringLiteral("详情"), this);
  receive_list_->setObjectName(QStringLiteral("receiveListButton"));
  receive_list_->setGeometry(du.Rect(207, 91, 37, 14));
  connect(receive_list_, &QAbstractButton::clicked, this, &MainWindow::OnReceiveListClicked);
  text_fields_[DisplayText::LineName] = AddLabel(QStringLiteral("目前通信线路：地面"), du.Rect(248, 96, 81, 10), "lineName");

  AddLabel(QStringLiteral("已发文件"), du.Rect(21, 113, 33, 8));
  sent_ = new ElidedComboBox(this);
  sent_->setObjectName(QStringLiteral("sentFiles"));
  sent_->setGeometry(du.Rect(71, 110, 129, 13));
  send_list_ = new PictureButton(QStringLiteral("BROWS"), QStringLiteral("详情"), this);
  send_list_->setObjectName(QStringLiteral("sendListButton"));
  send_list_->setGeometry(du.Rect(207, 109, 37, 14));
  connect(send_list_, &QAbstractButton::clicked, this, &MainWindow::OnSendListClicked);
  AddLabel(QStringLiteral("通信状态"), du.Rect(249, 113, 33, 8));
  link_status_ = AddField(du.Rect(304, 113, 29, 12), "linkStatus");
  // The same widget under two handles: SetText finds it through the map, PlaceStatusLight through
  // the member.
  text_fields_[DisplayText::LinkStatus] = link_status_;

  AddLabel(QStringLiteral("接收文件信息"), du.Rect(21, 137, 49, 8));
  AddProgressField(DisplayText::ReceiveProgress, du.Rect(72, 134, 274, 14), "receiveProgress");
  AddLabel(QStringLiteral("发送文件信息"), du.Rect(21, 153, 49, 8));
  AddProgressField(DisplayText::SendProgress, du.Rect(72, 150, 274, 14), "sendProgress");
  AddLabel(QStringLiteral("主站特别提示"), du.Rect(22, 175, 49, 8));
  AddProgressField(DisplayText::Notice, du.Rect(72, 173, 274, 14), "notice");
}

void MainWindow::BuildInfoPanel() {
  const DialogUnits du(font());
  info_panel_ = new QListWidget(this);
  info_panel_->setObjectName(QStringLiteral("infoPanel"));
  info_panel_->setGeometry(du.Rect(12, 199, 339, 67));
  info_panel_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  info_panel_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Makes the horizontal bar count in pixels, the unit of SetInfoExtent.
  info_panel_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Every row takes the grid's size, as wide as the extent: widening it is
  // one call, however long the panel has grown.
  info_panel_->setUniformItemSizes(true);
  // Needs the geometry set above, since the row height comes from the panel's height. The extent 0
  // gives a grid one pixel wide until the first real extent arrives.
  SetInfoExtent(0);
  info_panel_->setSelectionMode(QAbstractItemView::SingleSelection);
}

void MainWindow::BuildButtons() {
  const DialogUnits du(font());
  configuration_ = new PictureButton(QStringLiteral("CONFIG"), QStringLiteral("参数设置"), this);
  configuration_->setObjectName(QStringLiteral("configButton"));
  configuration_->setGeometry(du.Rect(25, 271, 46, 14));
  // Connected to a slot rather than to the action itself, so SetDialogActions can replace the
  // actions at any time without connecting again. The other dialog buttons work the same way.
  connect(configuration_, &QAbstractButton::clicked, this, &MainWindow::OnConfigurationClicked);

  upload_ = new QPushButton(QStringLiteral("文件上传"), this);
  upload_->setObjectName(QStringLiteral("uploadButton"));
  upload_->setGeometry(du.Rect(103, 271, 58, 14));
  connect(upload_, &QPushButton::clicked, this, &MainWindow::OnUploadClicked);

  old_file_request_ = new QPushButton(QStringLiteral("文件申请"), this);
  old_file_request_->setObjectName(QStringLiteral("oldFileButton"));
  old_file_request_->setGeometry(du.Rect(187, 271, 55, 14));
  connect(old_file_request_, &QPushButton::clicked, this, &MainWindow::OnOldFileRequestClicked);

  exit_ = new PictureButton(QStringLiteral("EXIT"), QStringLiteral("退出系统"), this);
  exit_->setObjectName(QStringLiteral("exitButton"));
  exit_->setGeometry(du.Rect(265, 271, 68, 14));
  connect(exit_, &QAbstractButton::clicked, this, &MainWindow::OnExitClicked);

  for (QPushButton* button : {upload_, old_file_request_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
}

// The light stands just left of the status field, centred on it.
void MainWindow::PlaceStatusLight() {
  light_label_ = new QLabel(this);
  light_label_->setObjectName(QStringLiteral("statusLight"));
  const QRect field = link_status_->geometry();
  // For a field whose left edge is at x 500 and whose centre is at y 200, the light goes to x 500
  // - 4 - 30 = 466 and y 200 - 15 = 185.
  light_label_->setGeometry(field.left() - kLightGap - kLightSize, field.center().y() - kLightSize / 2, kLightSize,
                            kLightSize);
  ShowStatusLight(StatusLight::DownRed);
}

void MainWindow::StartOwnClock() {
  own_clock_ = new QTimer(this);
  connect(own_clock_, &QTimer::timeout, this, &MainWindow::ShowOwnTime);
  own_clock_->start(1000);
  // The timer first fires after a second; this call fills the labels at once.
  ShowOwnTime();
}

void MainWindow::ShowOwnTime() {
  // Starts from UTC, so the machine's own zone plays no part: 23:30 UTC on 31 December shows as
  // 07:30 on 1 January.
  const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(kStationZoneSeconds);
  // The unchecked casts rely on BuildStationRow having entered plain labels for both; for a
  // missing entry, operator[] would insert a null pointer.
  static_cast<QLabel*>(text_fields_[DisplayText::Date])->setText(now.toString(QStringLiteral("yyyy-MM-dd")));
  static_cast<QLabel*>(text_fields_[DisplayText::Time])->setText(now.toString(QStringLiteral("HH:mm:ss")));
}

// Replaces the whole set: an action left empty here disables its button, even if an earlier set
// had one.
void MainWindow::SetDialogActions(DialogActions actions) {
  actions_ = std::move(actions);
  UpdateDialogButtons();
}

void MainWindow::UpdateDialogButtons() {
  const auto set = [](QAbstractButton* button, const std::function<void()>& action, bool allowed) {
    // Both conditions must hold. The upload and old-file buttons pass link_up_ as the second, so
    // they stay disabled while the link is down, even with an action.
    button->setEnabled(action && allowed);
  };
  set(receive_list_, actions_.receive_list, true);
  set(send_list_, actions_.send_list, true);
  set(configuration_, actions_.configuration, true);
  set(upload_, actions_.upload, link_up_);
  set(old_file_request_, actions_.old_file_request, link_up_);
}

void MainWindow::SetText(DisplayText which, const QString& text) {
  const auto found = text_fields_.find(which);
  // A text without a widget is dropped silently.
  if (found == text_fields_.end()) return;
  // From the station's first tick on, its clock keeps the time.
  if ((which == DisplayText::Date || which == DisplayText::Time) && own_clock_ != nullptr) {
    // Whichever of date and time comes first ends the window's own clock for both; otherwise its
    // next timeout would overwrite the station's value. The null pointer makes this happen once.
    delete own_clock_;
    own_clock_ = nullptr;
  }
  // Tried before QLineEdit, because an ElidedField is one too: a plain setText would bypass full_,
  // and Text would then return an old value.
  if (auto* elided = qobject_cast<ElidedField*>(found->second)) {
    elided->SetFullText(text);
  } else if (auto* label = qobject_cast<QLabel*>(found->second)) {
    // An unchanged text is not set again, which spares the label needless updates when the station
    // repeats itself.
    if (label->text() != text) label->setText(text);
  } else if (auto* field = qobject_cast<QLineEdit*>(found->second)) {
    if (field->text() != text) field->setText(text);
  }
}

QString MainWindow::Text(DisplayText which) const {
  const auto found = text_fields_.find(which);
  if (found == text_fields_.end()) return {};
  // Returns the text as the station set it, not the shortened one on screen.
  if (auto* elided = qobject_cast<ElidedField*>(found->second)) return elided->full_text();
  if (auto* label = qobject_cast<QLabel*>(found->second)) return label->text();
  if (auto* field = qobject_cast<QLineEdit*>(found->second)) return field->text();
  return {};
}

void MainWindow::AddFile(DisplayList list, const QString& name) {
  ElidedComboBox* box = list == DisplayList::Received ? received_ : sent_;
  // Finds the first item that the new name sorts before. Adding "b.txt" to "A20260101.txt" and
  // "m20260101.dbf" stops at 1. A name already in the list is not refused: it goes in after its
  // equal.
  int at = 0;
  while (at < box->count() && !SortsBefore(name, box->itemText(at))) ++at;
  box->InsertName(at, name);
  // A combo box keeps its current item when another is inserted above it, so the first name has to
  // be selected again after each insertion.
  box->setCurrentIndex(0);
}

void MainWindow::ShowStatusLight(StatusLight picture) {
  // Kept beside the pixmap so that status_light() can tell which picture is showing.
  light_ = picture;
  light_label_->setPixmap(Picture(LightPictureName(picture)).scaled(kLightSize, kLightSize, Qt::KeepAspectRatio,
                                                                 Qt::SmoothTransformation));
}

QPixmap MainWindow::LightPicture() const { return light_label_->pixmap(); }

void MainWindow::EnableLinkButtons(bool link_up) {
  // A repeated state changes nothing. link_up_ starts false, so a first call with false returns
  // here too, with the link buttons already disabled.
  if (link_up == link_up_) return;
  link_up_ = link_up;
  UpdateDialogButtons();
}

void MainWindow::PlayQuestionSound() {
  // Calling an empty std::function throws, so a host may pass an empty one to silence the
  // question.
  if (question_sound_) question_sound_();
}

void MainWindow::ShowLogo() {
  logo_->show();
  logo_->raise();
}

void MainWindow::AppendInfoLine(const QString& line) {
  const QScrollBar* bar = info_panel_->verticalScrollBar();
  // Read before the line is added. The new line can raise the maximum, and a panel that stood at
  // its end would then look scrolled up and stop following.
  follow_info_ = bar->value() >= bar->maximum();
  info_panel_->addItem(line);
}

// Only while the operator has not scrolled up to read an earlier line. The
// station counts six rows in view; where the font's rows are taller, fewer
// fit, and the newest line is kept in view all the same.
void MainWindow::SetInfoTopIndex(int /*index*/) {
  // Uses the answer AppendInfoLine stored, so it belongs after the append it goes with.
  if (follow_info_) info_panel_->scrollToBottom();
}

// Only measures; the panel does not widen until SetInfoExtent is called with the result.
int MainWindow::MeasureInfoLine(const QString& line) const {
  // The item's own margins on both sides, as the panel draws it.
  return QFontMetrics(info_panel_->font()).horizontalAdvance(line) + 8;
}

// Sets the scrollable width and works out the row height afresh. A smaller value narrows the panel
// again: keeping the widest line's extent is up to the caller.
void MainWindow::SetInfoExtent(int pixels) {
  info_extent_ = pixels;
  // Six rows fill the panel's view, as tall as the font needs at least.
  const int view = info_panel_->height() - 2 * info_panel_->frameWidth() -
                   info_panel_->horizontalScrollBar()->sizeHint().height();
  // With a view 100 pixels high, a sixth is 16. A font 14 high gets rows of 16, and six fit; a
  // font 18 high gets rows of 18, and only five fit whole.
  const int row = std::max(QFontMetrics(info_panel_->font()).height(), view / kInfoRowsInView);
  // At least one pixel wide, because a list view takes an empty grid size to mean no grid at all.
  info_panel_->setGridSize(QSize(std::max(pixels, 1), row));
}

void MainWindow::ShowAbout() {
  AboutDialog about(this);
  // The dialog lives on the stack, so the runner must not return before it is finished with it.
  run_modal_(about);
}

// A button without an action is disabled, so a click should find one; the test in this and the
// next four slots keeps any other call from invoking an empty function.
void MainWindow::OnReceiveListClicked() {
  if (actions_.receive_list) actions_.receive_list();
}
void MainWindow::OnSendListClicked() {
  if (actions_.send_list) actions_.send_list();
}
void MainWindow::OnConfigurationClicked() {
  if (actions_.configuration) actions_.configuration();
}
void MainWindow::OnUploadClicked() {
  if (actions_.upload) actions_.upload();
}
void MainWindow::OnOldFileRequestClicked() {
  if (actions_.old_file_request) actions_.old_file_request();
}
void MainWindow::OnExitClicked() {
  // The EXIT button goes straight to the close request and never to the close-box handler, so it
  // still asks to exit when the close box does something else.
  if (on_close_request_) on_close_request_();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Set by AllowClose; without it the station's own closing would come back as another request.
  if (close_allowed_) {
    event->accept();
    return;
  }
  // The station asks its exit question and closes the window itself.
  event->ignore();
  // The close-box handler takes precedence and replaces the request. With neither handler set, the
  // close is just ignored.
  if (on_close_box_) {
    on_close_box_();
  } else if (on_close_request_) {
    on_close_request_();
  }
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Enter and Escape close dialogs; this window stays.
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      // Accepting the event ends it here; passing it to QWidget would leave it ignored, since the
      // base class does not handle these keys here.
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

}  // namespace veltra::desktop
