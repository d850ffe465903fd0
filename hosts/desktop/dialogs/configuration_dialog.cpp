#include "hosts/desktop/dialogs/configuration_dialog.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "config/config_file.h"
#include "config/ini_file.h"
#include "hosts/desktop/dialogs/dialog_font.h"
#include "hosts/desktop/dialogs/dialog_units.h"
#include "text/gbk_text.h"

namespace veltra::desktop {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

size_t GbkLength(const QString& text) {
  const std::optional<std::string> gbk = Utf8ToGbk(S(text));
  return gbk ? gbk->size() : static_cast<size_t>(-1);
}

bool StartsWithIgnoringCase(const QString& entry, const QString& id) {
  return entry.startsWith(id, Qt::CaseInsensitive);
}

QString WithFinalSlash(const QString& folder) {
  return folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

constexpr int kMaxDayDigits = 5;

}  // namespace

ConfigurationDialog::ConfigurationDialog(const StationSettings& loaded, std::string ini_path, FileSystem& files,
                                         MessageBoxes& boxes, QWidget* parent, FolderPicker picker)
    : QDialog(parent),
      loaded_(loaded),
      ini_path_(std::move(ini_path)),
      files_(files),
      boxes_(boxes),
      picker_(picker ? std::move(picker) : FolderPicker(&ConfigurationDialog::PickFolder)) {
  setWindowTitle(QStringLiteral("参数设置"));
  setModal(true);
  ApplyDialogFont(*this);
  BuildControls();
  ShowSettings();
}

std::optional<QString> ConfigurationDialog::PickFolder(const QString& start) {
  // Not owned by the dialog, as the shell's picker never was.
  const QString picked =
      QFileDialog::getExistingDirectory(nullptr, QStringLiteral("请选择目录"), start, QFileDialog::ShowDirsOnly);
  if (picked.isEmpty()) return std::nullopt;
  return picked;
}

void ConfigurationDialog::BuildControls() {
  const DialogBoxUnits du(*this);
  du.Size(*this, 333, 307);
  auto label = [&](const char* text, int x, int y, int w, int h) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    du.Place(*l, x, y, w, h);
    return l;
  };
  auto group = [&](const char* text, int x, int y, int w, int h) {
    auto* g = new QGroupBox(QString::fromUtf8(text), this);
    du.Place(*g, x, y, w, h);
    g->lower();
  };
  auto edit = [&](const char* name, int x, int y, int w, int h) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromUtf8(name));
    du.Place(*e, x, y, w, h);
    return e;
  };
  auto check = [&](const char* name, const char* text, int x, int y, int w, int h) {
    auto* c = new QCheckBox(QString::fromUtf8(text), this);
    c->setObjectName(QString::fromUtf8(name));
    du.Place(*c, x, y, w + 10, h + 2);
    return c;
  };
  auto button = [&](const char* name, const char* text, int x, int y, int w, int h) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(QString::fromUtf8(name));
    b->setAutoDefault(false);
    du.Place(*b, x, y, w, h);
    return b;
  };

  group("通信线路", 9, 3, 122, 62);
  lines_ = new QButtonGroup(this);
  struct Line {
    const char* name;
    const char* text;
    int protocol;
    int y;
    int w;
  };
  for (const Line& line : {Line{"ground", "地面", 1, 15, 72}, Line{"satellite", "卫星", 0, 27, 72},
                           Line{"groundFirst", "地面 && 卫星(地面优先)", 2, 39, 104},
                           Line{"satelliteFirst", "卫星 && 地面(卫星优先)", 3, 51, 103}}) {
    auto* radio = new QRadioButton(QString::fromUtf8(line.text), this);
    radio->setObjectName(QString::fromUtf8(line.name));
    du.Place(*radio, 23, line.y, line.w, 11);
    lines_->addButton(radio, line.protocol);
  }
  connect(lines_, &QButtonGroup::idClicked, this, &ConfigurationDialog::ChooseProtocol);

  ground_label_ = label("地面服务器IP地址", 141, 23, 69, 8);
  ground_address_ = edit("groundAddress", 216, 19, 104, 14);
  satellite_label_ = label("卫星服务器IP地址", 141, 41, 65, 8);
  satellite_address_ = edit("satelliteAddress", 216, 39, 103, 14);
  label("小站号", 15, 86, 30, 8);
  station_no_ = edit("stationNo", 48, 82, 72, 14);
  ground_address_->setMaxLength(static_cast<int>(kAddressCapacity));
  satellite_address_->setMaxLength(static_cast<int>(kAddressCapacity));
  station_no_->setMaxLength(static_cast<int>(kStationNoCapacity));

  group("用户类型", 140, 64, 124, 49);
  sales_agent_ = check("salesAgent", "销售代理人", 148, 82, 56, 10);
  fund_manager_ = check("fundManager", "基金管理人", 148, 99, 56, 10);

  group("路径设置", 8, 122, 309, 53);
  label("文件接收路径", 55, 139, 49, 8);
  receive_folder_ = edit("receiveFolder", 111, 135, 104, 14);
  QPushButton* pick_receive = button("pickReceiveFolder", "...", 221, 136, 13, 14);
  label("上传文件路径", 55, 157, 49, 8);
  send_folder_ = edit("sendFolder", 111, 155, 104, 14);
  QPushButton* pick_send = button("pickSendFolder", "...", 221, 155, 13, 14);
  for (QLineEdit* e : {receive_folder_, send_folder_}) e->setMaxLength(static_cast<int>(kFolderCapacity));
  connect(pick_receive, &QPushButton::clicked, this, [this] { OnPickFolder(*receive_folder_); });
  connect(pick_send, &QPushButton::clicked, this, [this] { OnPickFolder(*send_folder_); });

  group("不自动接收的主站文件", 8, 180, 163, 89);
  label("请输入文件标识", 14, 199, 57, 8);
  refused_id_ = edit("refusedId", 14, 221, 49, 13);
  QPushButton* add = button("addRefusedId", "增加", 72, 213, 30, 14);
  QPushButton* remove = button("deleteRefusedId", "删除", 72, 233, 29, 14);
  refused_ids_ = new QListWidget(this);
  refused_ids_->setObjectName(QStringLiteral("refusedIds"));
  refused_ids_->setSortingEnabled(true);
  refused_ids_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  du.Place(*refused_ids_, 105, 193, 59, 69);
  connect(add, &QPushButton::clicked, this, &ConfigurationDialog::OnAddRefusedId);
  connect(remove, &QPushButton::clicked, this, &ConfigurationDialog::OnDeleteRefusedId);

  group("其他设置", 178, 180, 138, 90);
  compress_ = check("compress", "上传自动压缩", 188, 196, 64, 10);
  manual_upload_ = check("manualUpload", "手动上传", 188, 210, 48, 10);
  // AtomicDelivery: a received file takes its name only once it is whole.
  atomic_delivery_ = check("atomicDelivery", "接收完再改名", 246, 210, 64, 10);
  delete_ok_flag_ = check("deleteOkFlag", "自动删除OK标志", 187, 224, 72, 10);
  clear_old_files_ = check("clearOldFiles", "自动清除接收路径下的旧文件", 188, 239, 120, 10);
  label("间隔", 206, 254, 17, 8);
  clear_days_ = edit("clearDays", 226, 253, 23, 12);
  clear_days_->setMaxLength(kMaxDayDigits);
  label("天", 252, 254, 10, 8);
  connect(clear_old_files_, &QCheckBox::clicked, this, &ConfigurationDialog::OnClearOldFilesClicked);

  QPushButton* confirm = button("confirm", "确认", 181, 277, 50, 14);
  confirm->setDefault(true);
  QPushButton* cancel = button("cancel", "取消", 245, 277, 50, 14);
  connect(confirm, &QPushButton::clicked, this, &ConfigurationDialog::OnConfirm);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void ConfigurationDialog::ShowSettings() {
  station_no_->setText(Q(loaded_.station_no));
  receive_folder_->setText(Q(loaded_.receive_folder));
  send_folder_->setText(Q(loaded_.send_folder));
  satellite_address_->setText(Q(loaded_.satellite_address));
  ground_address_->setText(Q(loaded_.ground_address));
  clear_days_->setText(QString::number(loaded_.clear_files_days));
  clear_old_files_->setChecked(loaded_.clear_files_days != 0);
  clear_days_->setEnabled(loaded_.clear_files_days != 0);
  for (const std::string& id : loaded_.refused_ids) refused_ids_->addItem(Q(id));
  // A Protocol outside 0 to 3 checks no line until the operator picks one.
  if (QAbstractButton* line = lines_->button(loaded_.protocol)) line->click();
  protocol_ = loaded_.protocol;
  sales_agent_->setChecked((loaded_.user_type & 1) != 0);
  fund_manager_->setChecked((loaded_.user_type & 2) != 0);
  compress_->setChecked(loaded_.compress);
  delete_ok_flag_->setChecked(loaded_.delete_ok_flag);
  atomic_delivery_->setChecked(loaded_.atomic_delivery);
  manual_upload_->setChecked(loaded_.send_type == 1);
  refused_id_->clear();
}

// A disabled address keeps its text and is written all the same.
void ConfigurationDialog::ChooseProtocol(int protocol) {
  protocol_ = protocol;
  const bool ground = protocol != 0;
  const bool satellite = protocol != 1;
  ground_label_->setEnabled(ground);
  ground_address_->setEnabled(ground);
  satellite_label_->setEnabled(satellite);
  satellite_address_->setEnabled(satellite);
}

void ConfigurationDialog::OnClearOldFilesClicked() {
  if (!ReadDayCount()) return;
  if (clear_old_files_->isChecked()) {
    clear_days_->setEnabled(true);
  } else {
    clear_days_->setEnabled(false);
    clear_days_->setText(QStringLiteral("0"));
  }
}

void ConfigurationDialog::OnAddRefusedId() {
  if (!ReadDayCount()) return;
  const QString id = refused_id_->text().trimmed();
  if (GbkLength(id) > kRefusedIdCapacity) {
    Box("文件标识超长！", kDefaultCaption, BoxStyle::Information);
    return;
  }
  if (refused_ids_->count() >= kMaxRefusedIds) {
    Box("设置的文件标识个数太多！", kDefaultCaption, BoxStyle::Information);
    return;
  }
  for (int i = 0; i < refused_ids_->count(); ++i) {
    if (StartsWithIgnoringCase(refused_ids_->item(i)->text(), id)) return;
  }
  refused_ids_->addItem(id);
}

void ConfigurationDialog::OnDeleteRefusedId() {
  const QList<QListWidgetItem*> selected = refused_ids_->selectedItems();
  if (!selected.isEmpty()) delete refused_ids_->takeItem(refused_ids_->row(selected.front()));
}

void ConfigurationDialog::OnPickFolder(QLineEdit& edit) {
  const std::optional<QString> picked = picker_(edit.text());
  if (picked) edit.setText(*picked);
}

std::optional<int32_t> ConfigurationDialog::ReadDayCount() {
  const std::string text = S(clear_days_->text().trimmed());
  int32_t days = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), days);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    Box("请输入一个整数。", kDefaultCaption, BoxStyle::Information);
    return std::nullopt;
  }
  return days;
}

std::optional<std::string> ConfigurationDialog::CheckFolder(QLineEdit& edit, const char* empty_text,
                                                            const char* question_head, const char* failure_head) {
  std::string path = S(edit.text());
  if (path.empty()) {
    Box(empty_text, kDefaultCaption, BoxStyle::Information);
    return std::nullopt;
  }
  // Anything at the path counts, a dangling link too.
  if (!files_.StatEntry(path)) {
    std::string question = question_head;
    question += path;
    question += "不存在要创建吗？";
    if (Box(question, "Veltra", BoxStyle::QuestionOkCancel) == BoxAnswer::Ok && !files_.MakeFolder(path)) {
      std::string failure = failure_head;
      failure += path;
      failure += "失败，请手工创建该目录";
      Box(failure, kDefaultCaption, BoxStyle::Information);
    }
  }
  // Whatever the answer: the start-up tries to create it again.
  if (path.back() != '/') path.push_back('/');
  edit.setText(Q(path));
  return path;
}

bool ConfigurationDialog::FitsRecord(const QString& text, size_t capacity, const char* field_name) {
  if (GbkLength(text) <= capacity) return true;
  std::string message = field_name;
  message += "超长，最多";
  message += std::to_string(capacity);
  message += "个字节！";
  Box(message, kDefaultCaption, BoxStyle::Information);
  return false;
}

void ConfigurationDialog::OnConfirm() {
  const std::optional<int32_t> days = ReadDayCount();
  if (!days) return;
  // Lengths first, so that no folder is created for settings then refused.
  if (!FitsRecord(station_no_->text(), kStationNoCapacity, "小站号") ||
      !FitsRecord(ground_address_->text(), kAddressCapacity, "地面服务器IP地址") ||
      !FitsRecord(satellite_address_->text(), kAddressCapacity, "卫星服务器IP地址") ||
      !FitsRecord(WithFinalSlash(receive_folder_->text()), kFolderCapacity, "文件接收路径") ||
      !FitsRecord(WithFinalSlash(send_folder_->text()), kFolderCapacity, "上传文件路径")) {
    return;
  }
  const std::optional<std::string> receive =
      CheckFolder(*receive_folder_, "请设置文件接收路径！", "接收路径", "创建接收文件目录");
  if (!receive) return;
  const std::optional<std::string> send =
      CheckFolder(*send_folder_, "请设置上传文件路径！", "发送路径", "创建发送文件目录");
  if (!send) return;

  StationSettings settings = loaded_;
  settings.user_type = (sales_agent_->isChecked() ? 1 : 0) + (fund_manager_->isChecked() ? 2 : 0);
  settings.compress = compress_->isChecked();
  settings.delete_ok_flag = delete_ok_flag_->isChecked();
  settings.atomic_delivery = atomic_delivery_->isChecked();
  settings.send_type = manual_upload_->isChecked() ? 1 : 0;
  settings.protocol = protocol_;
  settings.clear_files_days = *days;
  settings.station_no = S(station_no_->text());
  settings.ground_address = S(ground_address_->text());
  settings.satellite_address = S(satellite_address_->text());
  settings.receive_folder = *receive;
  settings.send_folder = *send;
  settings.refused_ids.clear();
  for (int i = 0; i < refused_ids_->count(); ++i) settings.refused_ids.push_back(S(refused_ids_->item(i)->text()));
  settings.refused_count = static_cast<int32_t>(settings.refused_ids.size());
  if (WriteSettings(settings)) accept();
}

// A file that cannot be written is reported with its reason and the dialog
// stays open; the old file stays whole.
bool ConfigurationDialog::WriteSettings(const StationSettings& settings) {
  IniFile file = IniFile::Load(files_, ini_path_);
  WriteConfig(file, settings);
  const IniSaveResult saved = file.Save(files_, ini_path_);
  if (saved) return true;
  std::string message = "写配置文件";
  message += ini_path_;
  message += "失败：";
  message += saved.reason;
  Box(message, kDefaultCaption, BoxStyle::Error);
  return false;
}

BoxAnswer ConfigurationDialog::Box(const std::string& text, const char* caption, BoxStyle style) {
  return boxes_.Show(this, text, caption, style);
}

ConfigDialogEnd RunConfigurationDialog(const StationSettings& loaded, const std::string& ini_path, FileSystem& files,
                                       MessageBoxes& boxes, QWidget* parent) {
  ConfigurationDialog dialog(loaded, ini_path, files, boxes, parent);
  if (dialog.exec() != QDialog::Accepted) return ConfigDialogEnd::Cancelled;
  boxes.Show(parent, kRestartNotice, "Veltra", BoxStyle::Warning);
  return ConfigDialogEnd::Written;
}

}  // namespace veltra::desktop
