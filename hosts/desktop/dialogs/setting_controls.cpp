/*
 * Turns setting rows into widgets and moves values between those widgets and StationSettings.
 * MakeSettingControl picks a SettingControl subclass by the row's control kind; Build has to run
 * first, because it creates the widgets the other methods use without a null check. Show fills
 * them from the settings, and Take checks what they hold and writes the row's member if nothing is
 * wrong. Clicks that concern the rest of the dialog go out through ControlContext. The widgets
 * belong to the parent given to Build, while their click handlers hold the control's this, so the
 * control must live as long as they can be clicked.
 */
#include "hosts/desktop/dialogs/setting_controls.h"

#include <charconv>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QVariant>

#include "config/server_address.h"
#include "hosts/desktop/dialogs/dialog_units.h"
#include "text/gbk_text.h"

namespace veltra::desktop {
namespace {

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QString& text) { return text.toStdString(); }

// GBK bytes; nothing for a text GBK cannot carry.
std::optional<size_t> GbkLength(const QString& text) {
  const std::optional<std::string> gbk = Utf8ToGbk(S(text));
  if (!gbk) return std::nullopt;
  return gbk->size();
}

// Surrounding blanks are dropped and the rest must be one decimal int32: " 12 " gives 12, while
// "", "12a", "+5" and 2147483648 give nothing. "-3" is a whole number here, so callers check the
// range themselves.
std::optional<int32_t> WholeNumber(const QString& field) {
  const std::string text = S(field.trimmed());
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A text for a record of capacity GBK bytes: the problem, or nothing.
std::optional<std::string> TextProblem(const std::string& name, const QString& text, size_t capacity) {
  // The limit counts GBK bytes, not characters: "地面" takes 4 of them. A text that GBK cannot carry
  // has no length and gets its own message.
  const std::optional<size_t> length = GbkLength(text);
  if (!length) return name + "含有不能保存的字符";
  if (*length > capacity) return name + "超长，最多" + std::to_string(capacity) + "个字节！";
  return std::nullopt;
}

std::string RangeProblem(const std::string& name, int32_t most) {
  return name + "须是0到" + std::to_string(most) + "之间的整数";
}

QPushButton* Button(QWidget& parent, const char* name, const char* text) {
  auto* button = new QPushButton(QString::fromUtf8(text), &parent);
  button->setObjectName(QString::fromUtf8(name));
  // In a dialog, a push button is an auto-default one unless told otherwise, and Enter in a field
  // could then press it.
  button->setAutoDefault(false);
  return button;
}

QLineEdit* Field(QWidget& parent, std::string_view name, int width_units) {
  auto* edit = new QLineEdit(&parent);
  edit->setObjectName(Q(name));
  edit->setMinimumWidth(DialogUnits(parent.font()).X(width_units));
  return edit;
}

// "receiveFolder" gives "pickReceiveFolder".
QString PickerName(std::string_view name) {
  QString field = Q(name);
  if (!field.isEmpty()) field[0] = field[0].toUpper();
  return QStringLiteral("pick") + field;
}

// The grid's columns: a label, its field and a button beside the field, per
// column of the row's place.
int FirstColumn(const DialogField& place) { return place.column * 3; }

// The row's check box across its place's columns.
QCheckBox* PlacedCheckBox(QGridLayout& grid, QWidget& parent, const DialogField& place) {
  auto* box = new QCheckBox(Q(place.text), &parent);
  box->setObjectName(Q(place.name));
  grid.addWidget(box, place.row, FirstColumn(place), 1, 3);
  return box;
}

// std::get throws if the row holds another kind of value, so a row shown as a line choice, user
// type bits or a day count must carry a NumberValue.
int32_t StationSettings::*NumberMember(const SettingRow& row) { return std::get<NumberValue>(row.value).member; }

// A labelled field: a text, a whole number or an address.
class EditControl : public SettingControl {
 public:
  using SettingControl::SettingControl;

  void Build(QGridLayout& grid, QWidget& parent) override {
    const DialogField& place = row().dialog;
    label_ = new QLabel(Q(place.text), &parent);
    edit_ = Field(parent, place.name, WidthUnits());
    // The buddy makes a mnemonic in the label, as in "&IP", move the focus to the field.
    label_->setBuddy(edit_);
    // This limit counts characters and is just a first bound. With a capacity of 20, the field
    // accepts 20 Chinese characters, but they make 40 GBK bytes and Take refuses them. A number
    // has capacity 0 here and gets no limit.
    if (const size_t capacity = Capacity(); capacity > 0) edit_->setMaxLength(static_cast<int>(capacity));
    grid.addWidget(label_, place.row, FirstColumn(place));
    grid.addWidget(edit_, place.row, FirstColumn(place) + 1, 1, 2);
  }
  void Show(const StationSettings& settings) override {
    if (const auto* text = std::get_if<TextValue>(&row().value)) edit_->setText(Q(settings.*text->member));
    if (const auto* number = std::get_if<NumberValue>(&row().value)) {
      edit_->setText(QString::number(settings.*number->member));
    }
  }
  std::optional<std::string> Take(StationSettings& settings) override {
    if (const auto* number = std::get_if<NumberValue>(&row().value)) {
      const std::optional<int32_t> value = WholeNumber(edit_->text());
      // The value is checked before the member is written, so a refused entry leaves settings
      // alone. With most at 30, both "31" and "-1" get the range message, as does a text that is
      // no number.
      if (!value || *value < 0 || *value > row().dialog.most) return RangeProblem(Name(), row().dialog.most);
      settings.*number->member = *value;
      return std::nullopt;
    }
    // A row that is not a number must hold a TextValue here, or std::get throws. The check that
    // follows is virtual, which is how AddressControl puts its own rule in place of the length
    // rule.
    const auto& text = std::get<TextValue>(row().value);
    if (std::optional<std::string> problem = TextProblem(edit_->text())) return problem;
    settings.*text.member = S(edit_->text());
    return std::nullopt;
  }
  bool HoldsWholeNumbers() const override {
    // Tests the form and not the range: a number above the row's most still passes here and is
    // refused by Take. A text row has nothing to test and passes.
    return !std::holds_alternative<NumberValue>(row().value) || WholeNumber(edit_->text()).has_value();
  }
  void Mark(const std::string& problem) override { MarkWidget(*edit_, problem); }
  QWidget* FocusTarget() override { return edit_; }
  void SetEnabled(bool enabled) override {
    label_->setEnabled(enabled);
    edit_->setEnabled(enabled);
  }

 protected:
  virtual std::optional<std::string> TextProblem(const QString& text) {
    if (row().dialog.required && text.isEmpty()) return Name() + "不能为空";
    // The qualified name is needed because the member function of the same name hides the free
    // one.
    return veltra::desktop::TextProblem(Name(), text, Capacity());
  }
  virtual int WidthUnits() const { return std::holds_alternative<NumberValue>(row().value) ? 23 : 72; }
  size_t Capacity() const {
    const auto* text = std::get_if<TextValue>(&row().value);
    return text != nullptr ? text->capacity : 0;
  }
  QLineEdit& edit() { return *edit_; }

 private:
  QLabel* label_ = nullptr;
  QLineEdit* edit_ = nullptr;
};

// A disabled address (its line is not chosen) keeps its text and is written
// all the same, unchecked: the operator cannot mend it there.
class AddressControl final : public EditControl {
 public:
  using EditControl::EditControl;

 protected:
  std::optional<std::string> TextProblem(const QString& text) override {
    // This replaces the base check as a whole, so the row's required flag and the GBK length are
    // not looked at. The enabled state decides first, which means SetEnabled must have run for the
    // chosen line before Take.
    if (!edit().isEnabled() || IsDottedIpv4(S(text))) return std::nullopt;
    return Name() + "'" + S(text) + "'不是有效的IPv4地址（如10.1.2.3）";
  }
  int WidthUnits() const override { return 104; }
};

// A folder path with a "..." button beside it. The button passes the current text to the context's
// picker and puts the picked folder into the field; a cancelled picker leaves the text as it was.
// An empty path is refused whatever the row's required flag says.
class FolderControl final : public SettingControl {
 public:
  using SettingControl::SettingControl;

  void Build(QGridLayout& grid, QWidget& parent) override {
    const DialogField& place = row().dialog;
    auto* label = new QLabel(Q(place.text), &parent);
    edit_ = Field(parent, place.name, 104);
    edit_->setMaxLength(static_cast<int>(Member().capacity));
    label->setBuddy(edit_);
    QPushButton* pick = Button(parent, "", "...");
    pick->setObjectName(PickerName(place.name));
    pick->setFixedWidth(DialogUnits(parent.font()).X(13) + 8);
    QObject::connect(pick, &QPushButton::clicked, edit_, [this] {
      if (const std::optional<QString> picked = context().pick_folder(edit_->text())) edit_->setText(*picked);
    });
    grid.addWidget(label, place.row, FirstColumn(place));
    grid.addWidget(edit_, place.row, FirstColumn(place) + 1);
    grid.addWidget(pick, place.row, FirstColumn(place) + 2);
  }
  void Show(const StationSettings& settings) override { edit_->setText(Q(settings.*Member().member)); }
  // The text as typed; the dialog's folder step adds the final '/'.
  std::optional<std::string> Take(StationSettings& settings) override {
    const QString text = edit_->text();
    if (text.isEmpty()) return "请设置" + Name() + "！";
    // The length is checked with the final '/' counted, since the stored path will have it. With a
    // capacity of 10, "/data/recv" is 10 bytes as typed but 11 with the slash and is refused,
    // while "/data/rec/" fits.
    const QString stored = text.endsWith(QLatin1Char('/')) ? text : text + QLatin1Char('/');
    if (std::optional<std::string> problem = TextProblem(Name(), stored, Member().capacity)) return problem;
    settings.*Member().member = S(text);
    return std::nullopt;
  }
  void Mark(const std::string& problem) override { MarkWidget(*edit_, problem); }
  QWidget* FocusTarget() override { return edit_; }

 private:
  const FolderValue& Member() const { return std::get<FolderValue>(row().value); }
  QLineEdit* edit_ = nullptr;
};

// A switch, or a number that is 1 when checked and 0 when not.
class CheckControl final : public SettingControl {
 public:
  using SettingControl::SettingControl;

  void Build(QGridLayout& grid, QWidget& parent) override { box_ = PlacedCheckBox(grid, parent, row().dialog); }
  void Show(const StationSettings& settings) override {
    if (const auto* on = std::get_if<SwitchValue>(&row().value)) box_->setChecked(settings.*on->member);
    // A number other than 1 shows as unchecked, so Show followed by Take turns a stored 2 into 0.
    if (const auto* number = std::get_if<NumberValue>(&row().value)) box_->setChecked(settings.*number->member == 1);
  }
  std::optional<std::string> Take(StationSettings& settings) override {
    if (const auto* on = std::get_if<SwitchValue>(&row().value)) settings.*on->member = box_->isChecked();
    if (const auto* number = std::get_if<NumberValue>(&row().value)) {
      settings.*number->member = box_->isChecked() ? 1 : 0;
    }
    return std::nullopt;
  }
  void Mark(const std::string& problem) override { MarkWidget(*box_, problem); }
  QWidget* FocusTarget() override { return box_; }

 private:
  QCheckBox* box_ = nullptr;
};

// Protocol: 地面 1, 卫星 0, both in either order 2 and 3. A Protocol outside
// 0 to 3 checks no line until the operator picks one.
class LineChoiceControl final : public SettingControl {
 public:
  using SettingControl::SettingControl;

  void Build(QGridLayout& grid, QWidget& parent) override {
    lines_ = new QButtonGroup(&parent);
    struct Line {
      const char* name;
      const char* text;
      int protocol;
    };
    // The four lines take four grid rows from the row's place downwards, so the section must keep
    // the next three free.
    int at = row().dialog.row;
    for (const Line& line : {Line{"ground", "地面", 1}, Line{"satellite", "卫星", 0},
                             Line{"groundFirst", "地面 && 卫星(地面优先)", 2},
                             Line{"satelliteFirst", "卫星 && 地面(卫星优先)", 3}}) {
      auto* radio = new QRadioButton(QString::fromUtf8(line.text), &parent);
      radio->setObjectName(QString::fromUtf8(line.name));
      // The button's id in the group is the Protocol itself. Show finds the button by it and the
      // click handler receives it, so no table is needed between them. The "&&" in the texts shows
      // as a single '&'.
      lines_->addButton(radio, line.protocol);
      grid.addWidget(radio, at++, FirstColumn(row().dialog), 1, 3);
    }
    // idClicked comes from a click and not from setChecked, so code that wants protocol_ and the
    // addresses to follow must click the button.
    QObject::connect(lines_, &QButtonGroup::idClicked, &parent, [this](int protocol) {
      protocol_ = protocol;
      context().line_chosen(protocol);
    });
  }
  // Clicked, so that the addresses follow it.
  void Show(const StationSettings& settings) override {
    // Cleared first, so that a Protocol without a button leaves nothing chosen and Take asks for a
    // choice instead of writing an earlier one. Clicking a line that is already checked still
    // reports it, so showing the same settings twice works.
    protocol_ = std::nullopt;
    if (QAbstractButton* line = lines_->button(settings.*Member())) line->click();
  }
  std::optional<std::string> Take(StationSettings& settings) override {
    if (!protocol_) return "请选择" + Name();
    settings.*Member() = *protocol_;
    return std::nullopt;
  }
  void Mark(const std::string& problem) override {
    // The problem belongs to the choice as a whole, so each of its lines gets the mark.
    for (QAbstractButton* line : lines_->buttons()) MarkWidget(*line, problem);
  }
  QWidget* FocusTarget() override { return lines_->buttons().front(); }

 private:
  int32_t StationSettings::*Member() const { return NumberMember(row()); }
  QButtonGroup* lines_ = nullptr;
  std::optional<int> protocol_;
};

// UsrType: bit 1 the sales agent, bit 2 the fund manager.
class UserTypeControl final : public SettingControl {
 public:
  using SettingControl::SettingControl;

  void Build(QGridLayout& grid, QWidget& parent) override {
    sales_agent_ = new QCheckBox(QStringLiteral("销售代理人"), &parent);
    sales_agent_->setObjectName(QStringLiteral("salesAgent"));
    fund_manager_ = new QCheckBox(QStringLiteral("基金管理人"), &parent);
    fund_manager_->setObjectName(QStringLiteral("fundManager"));
    grid.addWidget(sales_agent_, row().dialog.row, FirstColumn(row().dialog), 1, 3);
    grid.addWidget(fund_manager_, row().dialog.row + 1, FirstColumn(row().dialog), 1, 3);
  }
  void Show(const StationSettings& settings) override {
    sales_agent_->setChecked((settings.*Member() & 1) != 0);
    fund_manager_->setChecked((settings.*Member() & 2) != 0);
  }
  std::optional<std::string> Take(StationSettings& settings) override {
    // The member is rebuilt from the two boxes: both checked give 3, neither gives 0. Other bits
    // are not kept, so a stored 7 shows both checked and is written back as 3.
    settings.*Member() = (sales_agent_->isChecked() ? 1 : 0) + (fund_manager_->isChecked() ? 2 : 0);
    return std::nullopt;
  }
  void Mark(const std::string& problem) override { MarkWidget(*sales_agent_, problem); }
  QWidget* FocusTarget() override { return sales_agent_; }

 private:
  int32_t StationSettings::*Member() const { return NumberMember(row()); }
  QCheckBox* sales_agent_ = nullptr;
  QCheckBox* fund_manager_ = nullptr;
};

// ClearFiles_Day: checked with the days beside it; unchecking sets 0.
class DayCountControl final : public SettingControl {
 public:
  using SettingControl::SettingControl;

  void Build(QGridLayout& grid, QWidget& parent) override {
    const DialogField& place = row().dialog;
    // The check box takes the row's own grid row and the days the one below, so a section must
    // leave two rows for this setting.
    box_ = PlacedCheckBox(grid, parent, place);
    days_ = Field(parent, "clearDays", 23);
    days_->setMaxLength(5);
    auto* interval = new QLabel(QStringLiteral("间隔"), &parent);
    interval->setBuddy(days_);
    auto* line = new QHBoxLayout;
    line->addSpacing(DialogUnits(parent.font()).X(18));
    line->addWidget(interval);
    line->addWidget(days_);
    line->addWidget(new QLabel(QStringLiteral("天"), &parent));
    line->addStretch();
    grid.addLayout(line, place.row + 1, FirstColumn(place), 1, 3);
    // clicked, unlike toggled, is not sent by setChecked. Show can therefore set the box, and
    // OnClicked can put it back, without running OnClicked again.
    QObject::connect(box_, &QCheckBox::clicked, &parent, [this] { OnClicked(); });
  }
  void Show(const StationSettings& settings) override {
    days_->setText(QString::number(settings.*Member()));
    box_->setChecked(settings.*Member() != 0);
    days_->setEnabled(settings.*Member() != 0);
  }
  std::optional<std::string> Take(StationSettings& settings) override {
    const std::optional<int32_t> days = WholeNumber(days_->text());
    // The days are checked even while the box is unchecked, although 0 is then written. A checked
    // box with 0 days also stores 0, and the next Show presents it as unchecked.
    if (!days || *days < 0 || *days > row().dialog.most) {
      return RangeProblem(Name() + "的间隔天数", row().dialog.most);
    }
    settings.*Member() = box_->isChecked() ? *days : 0;
    return std::nullopt;
  }
  bool HoldsWholeNumbers() const override { return WholeNumber(days_->text()).has_value(); }
  void Mark(const std::string& problem) override { MarkWidget(*days_, problem); }
  QWidget* FocusTarget() override { return days_; }

 private:
  int32_t StationSettings::*Member() const { return NumberMember(row()); }
  void OnClicked() {
    // Nothing changes while the days are no number: the click is undone.
    if (!context().read_controls()) {
      // The box has already changed when clicked arrives, so flipping it once more restores the
      // state before the click.
      box_->setChecked(!box_->isChecked());
      return;
    }
    days_->setEnabled(box_->isChecked());
    // The field is disabled now and the operator could not mend it. Setting 0 makes sure that a
    // number above the limit, left from before, does not make Take fail.
    if (!box_->isChecked()) days_->setText(QStringLiteral("0"));
  }
  QCheckBox* box_ = nullptr;
  QLineEdit* days_ = nullptr;
};

// The refused ids: a sorted list, an id field with 增加 and 删除.
class IdListControl final : public SettingControl {
 public:
  using SettingControl::SettingControl;

  void Build(QGridLayout& grid, QWidget& parent) override {
    const DialogUnits du(parent.font());
    auto* head = new QLabel(Q(row().dialog.text), &parent);
    id_ = Field(parent, "refusedId", 49);
    head->setBuddy(id_);
    QPushButton* add = Button(parent, "addRefusedId", "增加");
    QPushButton* remove = Button(parent, "deleteRefusedId", "删除");
    list_ = new QListWidget(&parent);
    list_->setObjectName(Q(row().dialog.name));
    list_->setSortingEnabled(true);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->setMinimumSize(du.X(59), du.Y(69));
    auto* ids = new QGridLayout;
    ids->addWidget(head, 0, 0, 1, 2);
    ids->addWidget(id_, 1, 0);
    ids->addWidget(add, 1, 1);
    ids->addWidget(remove, 2, 1);
    // The list stands in the third column over four rows, beside the field and buttons. The last
    // of these rows is empty and takes the spare height, which keeps the buttons near the field.
    ids->addWidget(list_, 0, 2, 4, 1);
    ids->setRowStretch(3, 1);
    grid.addLayout(ids, row().dialog.row, FirstColumn(row().dialog), 1, 3);
    QObject::connect(add, &QPushButton::clicked, &parent, [this] { OnAdd(); });
    QObject::connect(remove, &QPushButton::clicked, &parent, [this] { OnDelete(); });
  }
  void Show(const StationSettings& settings) override {
    list_->clear();
    for (const std::string& id : settings.*Member()) AddItem(Q(id));
    id_->clear();
  }
  std::optional<std::string> Take(StationSettings& settings) override {
    std::vector<std::string> ids;
    // The ids are read in the order of the sorted list, so Show followed by Take can change the
    // order the settings had.
    for (int i = 0; i < list_->count(); ++i) ids.push_back(S(list_->item(i)->text()));
    settings.*Member() = std::move(ids);
    return std::nullopt;
  }
  void Mark(const std::string& problem) override { MarkWidget(*list_, problem); }
  QWidget* FocusTarget() override { return id_; }

 private:
  std::vector<std::string> StationSettings::*Member() const { return std::get<IdListValue>(row().value).member; }
  void AddItem(const QString& id) {
    // Giving the list to the constructor inserts the item at its sorted place and makes the list
    // its owner.
    auto* item = new QListWidgetItem(id, list_);
    item->setToolTip(id);
  }
  void OnAdd() {
    if (!context().read_controls()) return;
    const QString id = id_->text().trimmed();
    // An id that GBK cannot carry is given a length one above the capacity, so it is refused with
    // the same message as one that is too long.
    if (GbkLength(id).value_or(kRefusedIdCapacity + 1) > kRefusedIdCapacity) {
      context().boxes.Show(&context().dialog, "文件标识超长！", kDefaultCaption, BoxStyle::Information);
      return;
    }
    if (list_->count() >= kMaxRefusedIds) {
      context().boxes.Show(&context().dialog, "设置的文件标识个数太多！", kDefaultCaption, BoxStyle::Information);
      return;
    }
    for (int i = 0; i < list_->count(); ++i) {
      // Compares beginnings and ignores case: with "ABC" listed, "ab" is dropped without a
      // message, while "ABCD" is added.
      if (list_->item(i)->text().startsWith(id, Qt::CaseInsensitive)) return;
    }
    AddItem(id);
  }
  void OnDelete() {
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    // takeItem hands the item over to the caller, so it has to be deleted here. The list keeps its
    // default of one selected item, which makes the first one enough.
    if (!selected.isEmpty()) delete list_->takeItem(list_->row(selected.front()));
  }
  QLineEdit* id_ = nullptr;
  QListWidget* list_ = nullptr;
};

}  // namespace

std::string SettingControl::Name() const {
  std::string name(row_.dialog.text);
  // "关闭窗口时隐藏到托盘(&T)" is named without its mnemonic, "&IP" as "IP".
  if (const size_t open = name.find("(&"); open != std::string::npos) name.erase(open);
  std::erase(name, '&');
  return name;
}

// The control keeps references to row and context, so both must outlive it. The switch names its
// cases without a default, which lets a compiler warn when a new DialogControl has none; a value
// outside them falls through to a plain field.
std::unique_ptr<SettingControl> MakeSettingControl(const SettingRow& row, ControlContext& context) {
  switch (row.dialog.control) {
    case DialogControl::Edit:
      return std::make_unique<EditControl>(row, context);
    case DialogControl::Address:
      return std::make_unique<AddressControl>(row, context);
    case DialogControl::Folder:
      return std::make_unique<FolderControl>(row, context);
    case DialogControl::Check:
    case DialogControl::CheckedIsOne:
      return std::make_unique<CheckControl>(row, context);
    case DialogControl::LineChoice:
      return std::make_unique<LineChoiceControl>(row, context);
    case DialogControl::UserTypeBits:
      return std::make_unique<UserTypeControl>(row, context);
    case DialogControl::DayCount:
      return std::make_unique<DayCountControl>(row, context);
    case DialogControl::IdList:
      return std::make_unique<IdListControl>(row, context);
  }
  return std::make_unique<EditControl>(row, context);
}

void MarkWidget(QWidget& widget, const std::string& problem) {
  const bool bad = !problem.empty();
  widget.setProperty("invalid", bad);
  widget.setToolTip(bad ? Q(problem) : QString());
  // Starts from the application's palette for this kind of widget and not from the widget's own,
  // so an empty problem removes the red left by an earlier mark.
  QPalette palette = QApplication::palette(&widget);
  if (bad) palette.setColor(QPalette::Base, QColor(0xff, 0xd8, 0xd8));
  widget.setPalette(palette);
}

}  // namespace veltra::desktop
