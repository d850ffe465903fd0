#include "hosts/desktop/dialogs/credential_dialogs.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSocketNotifier>

#include "credentials/token_device_monitor.h"
#include "hosts/desktop/dialogs/dialog_font.h"
#include "hosts/desktop/dialogs/dialog_units.h"
#include "hosts/desktop/dialogs/secret_field.h"

namespace veltra::desktop {
namespace {

QPushButton* Button(QDialog& dialog, const DialogBoxUnits& du, const char* name, const char* text, int x, int y) {
  auto* button = new QPushButton(QString::fromUtf8(text), &dialog);
  button->setObjectName(QString::fromUtf8(name));
  du.Place(*button, x, y, 50, 14);
  return button;
}

// The wait cursor while the stores are enumerated (a token can take a while).
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

// ---- Certificate choice ----

CertificateChoiceDialog::CertificateChoiceDialog(CertificateList& list, QWidget* parent)
    : QDialog(parent), list_(list), monitor_(std::make_unique<TokenDeviceMonitor>()) {
  setWindowTitle(QStringLiteral("证书选择"));
  setModal(true);
  ApplyDialogFont(*this);
  const DialogBoxUnits du(*this);
  du.Size(*this, 186, 137);
  auto* head = new QLabel(QStringLiteral("请选择加密方式或者用户证书"), this);
  du.Place(*head, 7, 15, 112, 8);
  QPushButton* refresh = Button(*this, du, "refresh", "刷新列表", 122, 11);
  refresh->setAutoDefault(false);
  items_ = new QListWidget(this);
  items_->setObjectName(QStringLiteral("certificates"));
  items_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  du.Place(*items_, 7, 28, 172, 81);
  ok_ = Button(*this, du, "ok", "确定", 34, 116);
  ok_->setDefault(true);
  QPushButton* cancel = Button(*this, du, "cancel", "取消", 94, 116);

  connect(refresh, &QPushButton::clicked, this, &CertificateChoiceDialog::Refresh);
  connect(items_, &QListWidget::itemSelectionChanged, this,
          [this] { ok_->setEnabled(!items_->selectedItems().isEmpty()); });
  connect(items_, &QListWidget::itemDoubleClicked, this, &CertificateChoiceDialog::OnOk);
  connect(ok_, &QPushButton::clicked, this, &CertificateChoiceDialog::OnOk);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  settle_.setSingleShot(true);
  settle_.setInterval(kDeviceSettleMilliseconds);
  connect(&settle_, &QTimer::timeout, this, &CertificateChoiceDialog::Refresh);
  if (monitor_->available()) {
    notifier_ = new QSocketNotifier(monitor_->fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &CertificateChoiceDialog::OnDeviceEvents);
  }
  Refresh();
}

CertificateChoiceDialog::~CertificateChoiceDialog() = default;

void CertificateChoiceDialog::DeviceChanged() { settle_.start(); }

void CertificateChoiceDialog::OnDeviceEvents() {
  if (monitor_->TakeChanges()) DeviceChanged();
}

void CertificateChoiceDialog::Refresh() {
  const WaitCursor wait;
  settle_.stop();
  const int row = items_->currentRow();
  list_.Select(row >= 0 && items_->item(row)->isSelected() ? std::optional<size_t>(static_cast<size_t>(row))
                                                           : std::nullopt);
  list_.Refresh();
  ShowList();
}

void CertificateChoiceDialog::ShowList() {
  const QSignalBlocker quiet(items_);
  items_->clear();
  for (const CertificateList::Item& item : list_.items()) items_->addItem(QString::fromStdString(item.text));
  if (const std::optional<size_t> selected = list_.selected_item()) {
    items_->setCurrentRow(static_cast<int>(*selected));
  }
  ok_->setEnabled(!items_->selectedItems().isEmpty());
}

void CertificateChoiceDialog::OnOk() {
  const QList<QListWidgetItem*> selected = items_->selectedItems();
  if (selected.isEmpty()) return;
  list_.Select(static_cast<size_t>(items_->row(selected.front())));
  chosen_ = list_.SelectedEntry();
  accept();
}

// ---- PIN ----

PinDialog::PinDialog(const std::string& caption, const std::string& prompt, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromStdString(caption));
  setModal(true);
  ApplyDialogFont(*this);
  const DialogBoxUnits du(*this);
  du.Size(*this, 139, 70);
  prompt_ = new QLabel(QString::fromStdString(prompt), this);
  prompt_->setObjectName(QStringLiteral("prompt"));
  du.Place(*prompt_, 9, 11, 125, 9);
  pin_ = new QLineEdit(this);
  pin_->setObjectName(QStringLiteral("pin"));
  pin_->setEchoMode(QLineEdit::Password);
  du.Place(*pin_, 6, 25, 118, 14);
  QPushButton* ok = Button(*this, du, "ok", "确定", 6, 49);
  ok->setDefault(true);
  QPushButton* cancel = Button(*this, du, "cancel", "取消", 75, 49);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool PinDialog::Ask(SecretText& pin) {
  const bool ok = exec() == QDialog::Accepted;
  SecretText typed = TakeSecretText(*pin_);
  if (ok) pin = std::move(typed);
  return ok;
}

// ---- The desktop's credential dialogs ----

std::optional<size_t> QtCredentialDialogs::ChooseCertificate(CertificateList& list) {
  CertificateChoiceDialog dialog(list, parent_);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.chosen();
}

bool QtCredentialDialogs::AskPin(std::string_view caption, std::string_view prompt, SecretText& pin) {
  PinDialog dialog{std::string(caption), std::string(prompt), parent_};
  return dialog.Ask(pin);
}

void QtCredentialDialogs::ShowMessage(std::string_view text, std::string_view caption, BoxStyle style) {
  boxes_.Show(parent_, text, caption, style);
}

}  // namespace veltra::desktop
