/*
 * Builds a modal form from the settings table, checks what was entered and writes it to the
 * configuration file. Each shown table row becomes one control, kept in display order in
 * controls_; later steps walk that list, so checking, marking and focus follow what the operator
 * sees. Confirming runs in a fixed order: check every field into a copy of the shown settings, ask
 * about missing folders, write the file, then close. RunConfigurationDialog wraps this: it reads
 * the file afresh, runs the dialog and compares the outcome with the running settings to decide on
 * the restart notice.
 */
#include "hosts/desktop/dialogs/configuration_dialog.h"

#include <algorithm>
#include <map>
#include <tuple>

#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include "config/config_file.h"
#include "config/ini_file.h"
#include "hosts/desktop/dialogs/dialog_font.h"

namespace veltra::desktop {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The dialog's sections: the frame's title (none for a frameless one) and
// the place in the dialog's grid, as the dialog was first drawn: the lines
// beside the servers, the station beside the user types, the folders across,
// the refused ids beside the other options.
struct SectionPlace {
  DialogSection section;
  const char* title;
  int row;
  int column;
  int columns;
};
constexpr SectionPlace kSections[] = {
    {DialogSection::Lines, "通信线路", 0, 0, 1},    {DialogSection::Servers, nullptr, 0, 1, 1},
    {DialogSection::Station, nullptr, 1, 0, 1},      {DialogSection::UserType, "用户类型", 1, 1, 1},
    {DialogSection::Folders, "路径设置", 2, 0, 2},  {DialogSection::RefusedIds, "不自动接收的主站文件", 3, 0, 1},
    {DialogSection::Options, "其他设置", 3, 1, 1},
};

// The position in kSections is the rank. A section without an entry gets the array's size, here 7,
// and so sorts behind the listed ones.
int SectionOrder(DialogSection section) {
  for (int i = 0; i < static_cast<int>(std::size(kSections)); ++i) {
    if (kSections[i].section == section) return i;
  }
  return static_cast<int>(std::size(kSections));
}

bool ShownBefore(const SettingRow* a, const SettingRow* b) {
  const DialogField& x = a->dialog;
  const DialogField& y = b->dialog;
  return std::tuple(SectionOrder(x.section), x.row, x.column) < std::tuple(SectionOrder(y.section), y.row, y.column);
}

// The rows the dialog shows, in the order it shows them.
std::vector<const SettingRow*> ShownRows() {
  std::vector<const SettingRow*> rows;
  for (const SettingRow& row : kSettingRows) {
    // A row of section None gets no control; its value reaches the file through the copy of shown_
    // that CheckedSettings starts from.
    if (row.dialog.section != DialogSection::None) rows.push_back(&row);
  }
  // Rows that share section, row and column keep their table order, as the sort is stable.
  std::stable_sort(rows.begin(), rows.end(), ShownBefore);
  return rows;
}

// The words of the folder questions: the receive and send folders' own, or
// the setting's name for another.
struct FolderWords {
  std::string question_head;
  std::string failure_head;
};
// Tells the two folders by their member pointer, not by name; another folder called X gets the
// heads X and 创建X.
FolderWords WordsFor(const SettingRow& row, const std::string& name) {
  const auto* folder = std::get_if<FolderValue>(&row.value);
  if (folder != nullptr && folder->member == &StationSettings::receive_folder) return {"接收路径", "创建接收文件目录"};
  if (folder != nullptr && folder->member == &StationSettings::send_folder) return {"发送路径", "创建发送文件目录"};
  return {name, "创建" + name};
}

// Room the window manager's frame takes around a dialog, so that the whole
// window, not only its inside, fits.
constexpr int kFrameAllowance = 48;

}  // namespace

// The context's callbacks hold this and the default picker holds boxes by reference, so boxes and
// files must outlive the dialog. The order of the body matters: the controls exist before they are
// given values, and PlaceInScrollArea makes the layout that FitToScreen measures.
ConfigurationDialog::ConfigurationDialog(const StationSettings& shown, std::string ini_path, FileSystem& files,
                                         MessageBoxes& boxes, QWidget* parent, FolderPicker picker)
    : QDialog(parent),
      shown_(shown),
      ini_path_(std::move(ini_path)),
      files_(files),
      boxes_(boxes),
      picker_(picker ? std::move(picker) : FolderPicker([&boxes](const QString& start) {
        return PickFolder(boxes, start);
      })),
      context_{*this, boxes_, [this](const QString& start) { return picker_(start); }, [this] { return ReadControls(); },
               [this](int protocol) { OnLineChosen(protocol); }} {
  setObjectName(QStringLiteral("configurationDialog"));
  setWindowTitle(QStringLiteral("参数设置"));
  setModal(true);
  ApplyDialogFont(*this);

  auto* content = new QWidget;
  auto* sections = new QGridLayout(content);
  BuildSections(*sections);
  restart_pending_ = new QLabel(QString::fromUtf8(kRestartPendingText), content);
  restart_pending_->setObjectName(QStringLiteral("restartPending"));
  restart_pending_->setWordWrap(true);
  restart_pending_->hide();
  // Row 4 is the first below the sections, which take rows 0 to 3, and the label spans both
  // columns. A further section row in kSections means moving it.
  sections->addWidget(restart_pending_, 4, 0, 1, 2);
  PlaceInScrollArea(content);
  // Values go in once every control stands: OnLineChosen looks for the address controls in
  // controls_, so a line reported while showing finds them both.
  for (const std::unique_ptr<SettingControl>& control : controls_) control->Show(shown_);
  FitToScreen(content);
}

ConfigurationDialog::~ConfigurationDialog() = default;

void ConfigurationDialog::BuildSections(QGridLayout& sections) {
  std::map<DialogSection, QGridLayout*> grids;
  for (const SettingRow* row : ShownRows()) {
    QGridLayout*& grid = grids[row->dialog.section];
    QWidget* section = SectionWidget(row->dialog.section, sections);
    // The map gives a null pointer for a section seen for the first time; the grid made here
    // becomes that section's layout, and later rows of the section reuse it.
    if (grid == nullptr) grid = new QGridLayout(section);
    controls_.push_back(MakeSettingControl(*row, context_));
    controls_.back()->Build(*grid, *section);
  }
  // The fields take the room; labels keep beside them.
  for (auto& [section, grid] : grids) {
    // rowCount() is the index just past the last used row. That empty row takes the spare height,
    // so the settings stay together at the top of their frame.
    grid->setRowStretch(grid->rowCount(), 1);
    // Every third column from 1 on stretches: in a grid of six columns these are 1 and 4.
    for (int column = 1; column < grid->columnCount(); column += 3) grid->setColumnStretch(column, 1);
  }
}

// Made at the first of its settings: a group box with its title, or a plain
// widget for a section without a frame.
QWidget* ConfigurationDialog::SectionWidget(DialogSection section, QGridLayout& sections) {
  const QString name = QStringLiteral("section%1").arg(static_cast<int>(section));
  // The object name serves as the key, so a section is looked up among the content's children and
  // no second list of widgets has to be kept in step.
  if (auto* made = sections.parentWidget()->findChild<QWidget*>(name)) return made;
  // kSections must hold an entry for each section that a shown row names, as the place found is
  // used directly.
  const auto place = std::find_if(std::begin(kSections), std::end(kSections),
                                  [&](const SectionPlace& p) { return p.section == section; });
  QWidget* widget = place->title != nullptr ? new QGroupBox(QString::fromUtf8(place->title), sections.parentWidget())
                                            : new QWidget(sections.parentWidget());
  widget->setObjectName(name);
  sections.addWidget(widget, place->row, place->column, 1, place->columns);
  return widget;
}

// The settings scroll when the dialog cannot show them whole; 确认 and 取消
// stay below them.
void ConfigurationDialog::PlaceInScrollArea(QWidget* content) {
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("settingsArea"));
  scroll_->setFrameShape(QFrame::NoFrame);
  // The content follows the width of the area instead of keeping its own, and scrolls once its
  // minimum no longer fits.
  scroll_->setWidgetResizable(true);
  scroll_->setWidget(content);

  auto* confirm = new QPushButton(QStringLiteral("确认"), this);
  confirm->setObjectName(QStringLiteral("confirm"));
  confirm->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("cancel"));
  // Buttons in a dialog are auto-default unless told otherwise, and one with the focus would then
  // take Enter; this leaves Enter with 确认.
  cancel->setAutoDefault(false);
  connect(confirm, &QPushButton::clicked, this, &ConfigurationDialog::OnConfirm);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(confirm);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(scroll_, 1);
  layout->addLayout(buttons);
}

// As large as the settings want, but no larger than the screen's free area.
void ConfigurationDialog::FitToScreen(QWidget* content) {
  // The scroll bar's width is added beforehand, so that a vertical bar does not take room from the
  // fields and bring up a horizontal one.
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const QSize wanted = content->sizeHint() + QSize(bar, 0);
  const QMargins margins = layout()->contentsMargins();
  // Item 1 is the row of buttons, added second in PlaceInScrollArea; changing the order there
  // changes what is measured here.
  const int buttons = layout()->itemAt(1)->sizeHint().height() + layout()->spacing();
  QSize whole(wanted.width() + margins.left() + margins.right(),
              wanted.height() + margins.top() + margins.bottom() + buttons);
  const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
  if (screen != nullptr) {
    // On a free area of 1280 by 800 the dialog's inside may take 1256 by 752.
    const QSize room = screen->availableGeometry().size() - QSize(kFrameAllowance / 2, kFrameAllowance);
    whole = whole.boundedTo(room);
  }
  resize(whole);
}

void ConfigurationDialog::ShowRestartPending(bool pending) { restart_pending_->setVisible(pending); }

// A disabled address keeps its text and is written all the same.
void ConfigurationDialog::OnLineChosen(int protocol) {
  for (const std::unique_ptr<SettingControl>& control : controls_) {
    const auto* text = std::get_if<TextValue>(&control->row().value);
    if (text == nullptr) continue;
    // Protocol 0 turns the ground address off and 1 the satellite's; another value, such as 2,
    // leaves both on.
    if (text->member == &StationSettings::ground_address) control->SetEnabled(protocol != 0);
    if (text->member == &StationSettings::satellite_address) control->SetEnabled(protocol != 1);
  }
}

// Handed to the controls through context_. It looks for the first field without a whole number and
// shows one box, however many there are; confirming does not come through here but through
// CheckedSettings.
bool ConfigurationDialog::ReadControls() {
  const bool whole = std::all_of(controls_.begin(), controls_.end(),
                                 [](const std::unique_ptr<SettingControl>& c) { return c->HoldsWholeNumbers(); });
  if (!whole) Box("请输入一个整数。", kDefaultCaption, BoxStyle::Information);
  return whole;
}

std::optional<StationSettings> ConfigurationDialog::CheckedSettings() {
  // Starting from the shown settings carries along what has no control in the dialog.
  StationSettings settings = shown_;
  std::vector<std::string> problems;
  SettingControl* first_bad = nullptr;
  for (const std::unique_ptr<SettingControl>& control : controls_) {
    const std::optional<std::string> problem = control->Take(settings);
    // An empty text takes an earlier mark away. The loop goes on after a bad field, so that each
    // mark fits the present entry.
    control->Mark(problem.value_or(""));
    if (!problem) continue;
    problems.push_back(*problem);
    if (first_bad == nullptr) first_bad = control.get();
  }
  if (problems.empty()) return settings;
  // A single problem stands alone in the box; with three, a head line counting 3 comes first and
  // each problem follows on its own line.
  std::string text = problems.front();
  if (problems.size() > 1) {
    text = "以下" + std::to_string(problems.size()) + "项设置有误，未保存：";
    for (const std::string& problem : problems) text += "\n" + problem;
  }
  Box(text, kDefaultCaption, BoxStyle::Information);
  // With at least one problem first_bad is set. Being the first in display order, it is scrolled
  // into view before it gets the focus.
  scroll_->ensureWidgetVisible(first_bad->FocusTarget());
  first_bad->FocusTarget()->setFocus();
  return std::nullopt;
}

// Whatever the answers: the start-up tries to create a missing folder again.
void ConfigurationDialog::AskForMissingFolders(StationSettings& settings) {
  for (const std::unique_ptr<SettingControl>& control : controls_) {
    const auto* folder = std::get_if<FolderValue>(&control->row().value);
    if (folder == nullptr) continue;
    // A reference into the settings about to be written, so the '/' added below reaches the file.
    std::string& path = settings.*folder->member;
    const FolderWords words = WordsFor(control->row(), control->Name());
    // Anything at the path counts, a dangling link too.
    if (!files_.StatEntry(path) &&
        Box(words.question_head + path + "不存在要创建吗？", "Veltra", BoxStyle::QuestionOkCancel) == BoxAnswer::Ok &&
        !files_.MakeFolder(path)) {
      // Reached when the operator agreed but the folder could not be made. The path is kept, and
      // the confirmation goes on.
      Box(words.failure_head + path + "失败，请手工创建该目录", kDefaultCaption, BoxStyle::Information);
    }
    // Needs a path that is not empty. Added after the questions, which show the path as typed:
    // /srv/in is written as /srv/in/.
    if (path.back() != '/') path.push_back('/');
    // The field shows the path as it is written, which matters when the write fails and the dialog
    // stays open.
    if (auto* edit = qobject_cast<QLineEdit*>(control->FocusTarget())) edit->setText(Q(path));
  }
}

// The folder questions wait until every field is right, so a refused confirmation creates nothing.
// Folders made here remain even if the write then fails.
void ConfigurationDialog::OnConfirm() {
  std::optional<StationSettings> settings = CheckedSettings();
  if (!settings) return;
  AskForMissingFolders(*settings);
  // The count is derived from the list just before writing, so the two agree in the file: two ids
  // give 2.
  settings->refused_count = static_cast<int32_t>(settings->refused_ids.size());
  if (!WriteSettings(*settings)) return;
  // Set after the write succeeded and before the dialog ends, as RunConfigurationDialog reads it
  // once the dialog is accepted.
  written_ = *settings;
  accept();
}

// A file that cannot be written is reported with its reason and the dialog
// stays open; the old file stays whole.
bool ConfigurationDialog::WriteSettings(const StationSettings& settings) {
  // Loaded again right before writing, so that comments and keys the settings do not know stay in
  // the file.
  IniFile file = IniFile::Load(files_, ini_path_);
  WriteConfig(file, settings);
  const IniSaveResult saved = file.Save(files_, ini_path_);
  if (saved) return true;
  Box("写配置文件" + ini_path_ + "失败：" + saved.reason, kDefaultCaption, BoxStyle::Error);
  return false;
}

BoxAnswer ConfigurationDialog::Box(const std::string& text, const char* caption, BoxStyle style) {
  return boxes_.Show(this, text, caption, style);
}

std::optional<QString> PickFolder(MessageBoxes& boxes, const QString& start) {
  QFileDialog picker(nullptr, QStringLiteral("请选择目录"), start);
  picker.setObjectName(QStringLiteral("folderPicker"));
  picker.setFileMode(QFileDialog::Directory);
  picker.setOption(QFileDialog::ShowDirsOnly);
  // Accepting without a selection counts as a cancel, so the caller gets either a path or nothing.
  if (boxes.RunModal(picker) != QDialog::Accepted || picker.selectedFiles().isEmpty()) return std::nullopt;
  return picker.selectedFiles().front();
}

bool SameWrittenSettings(const StationSettings& a, const StationSettings& b) {
  // Compares the texts the rows would write, not the members, so a difference that leaves no trace
  // in the file does not count.
  return std::all_of(std::begin(kSettingRows), std::end(kSettingRows),
                     [&](const SettingRow& row) { return WrittenValue(row, a) == WrittenValue(row, b); });
}

ConfigDialogEnd RunConfigurationDialog(const std::optional<StationSettings>& running, const std::string& ini_path,
                                       FileSystem& files, MessageBoxes& boxes, QWidget* parent) {
  const StationSettings in_file = ReadConfig(IniFile::Load(files, ini_path)).conf;
  ConfigurationDialog dialog(in_file, ini_path, files, boxes, parent);
  // Without running settings there is nothing to differ from, and the label stays hidden.
  dialog.ShowRestartPending(running && !SameWrittenSettings(in_file, *running));
  if (boxes.RunModal(dialog) != QDialog::Accepted) return ConfigDialogEnd::Cancelled;
  // Compared with the running settings, not with what the file held before: saving the running
  // values back over a changed file brings no notice.
  if (!running || !SameWrittenSettings(dialog.written(), *running)) {
    boxes.Show(parent, kRestartNotice, "Veltra", BoxStyle::Warning);
  }
  return ConfigDialogEnd::Written;
}

}  // namespace veltra::desktop
