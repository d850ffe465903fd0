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
#include <QHBoxLayout>
#include <QVBoxLayout>
#include "hosts/desktop/dialogs/secret_field.h"

namespace veltra::desktop {
namespace {

QPushButton* Button(QDialog& dialog, const DialogUnits& du, const char* name, const char* text) {
  auto* button = new QPushButton(QString::fromUtf8(text), &dialog);
  button->setObjectName(QString::fromUtf8(name));
  button->setMinimumWidth(du.X(50));
  return button;
}

QHBoxLayout* ButtonRow(QPushButton* ok, QPushButton* cancel) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  row->addStretch();
  return row;
}

// The wait cursor while the stores are enumerated (a token can take a while).
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  // Qt keeps override cursors on a stack, so each set needs exactly one restore; a copy would
  // restore twice.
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
  const DialogUnits du(font());
  auto* head = new QLabel(QStringLiteral("请选择加密方式或者用户证书"), this);
  QPushButton* refresh = Button(*this, du, "refresh", "刷新列表");
  refresh->setAutoDefault(false);
  items_ = new QListWidget(this);
  items_->setObjectName(QStringLiteral("certificates"));
  items_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  items_->setTextElideMode(Qt::ElideMiddle);
  items_->setMinimumSize(du.Size(172, 81));
  head->setBuddy(items_);
  ok_ = Button(*this, du, "ok", "确定");
  ok_->setDefault(true);
  QPushButton* cancel = Button(*this, du, "cancel", "取消");
  auto* top = new QHBoxLayout;
  top->addWidget(head, 1);
  top->addWidget(refresh);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(items_, 1);
  layout->addLayout(ButtonRow(ok_, cancel));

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

// Defined here because the header only declares TokenDeviceMonitor, and unique_ptr needs the
// complete type to delete it.
CertificateChoiceDialog::~CertificateChoiceDialog() = default;

void CertificateChoiceDialog::DeviceChanged() { settle_.start(); }

void CertificateChoiceDialog::OnDeviceEvents() {
  if (monitor_->TakeChanges()) DeviceChanged();
}

void CertificateChoiceDialog::Refresh() {
  const WaitCursor wait;
  // This refresh also covers a pending device change, so the timer need not fire again for it.
  settle_.stop();
  const int row = items_->currentRow();
  // The row refers to the old items, so it is handed over before list_.Refresh. A current row can
  // exist without being selected, hence the extra test; then nothing is selected.
  list_.Select(row >= 0 && items_->item(row)->isSelected() ? std::optional<size_t>(static_cast<size_t>(row))
                                                           : std::nullopt);
  list_.Refresh();
  ShowList();
}

void CertificateChoiceDialog::ShowList() {
  const QSignalBlocker quiet(items_);
  items_->clear();
  for (const CertificateList::Item& item : list_.items()) {
    auto* shown = new QListWidgetItem(QString::fromStdString(item.text), items_);
    shown->setToolTip(shown->text());
  }
  if (const std::optional<size_t> selected = list_.selected_item()) {
    items_->setCurrentRow(static_cast<int>(*selected));
  }
  ok_->setEnabled(!items_->selectedItems().isEmpty());
}

void CertificateChoiceDialog::OnOk() {
  const QList<QListWidgetItem*> selected = items_->selectedItems();
  // Double-clicks arrive here as well as OK; without a selection the dialog stays open.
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
  const DialogUnits du(font());
  // A long common name makes the prompt wrap rather than the dialog grow
  // past the screen.
  prompt_ = new QLabel(QString::fromStdString(prompt), this);
  prompt_->setObjectName(QStringLiteral("prompt"));
  prompt_->setWordWrap(true);
  prompt_->setMinimumWidth(du.X(125));
  prompt_->setMaximumWidth(du.X(250));
  pin_ = new QLineEdit(this);
  pin_->setObjectName(QStringLiteral("pin"));
  pin_->setEchoMode(QLineEdit::Password);
  pin_->setMinimumWidth(du.X(118));
  prompt_->setBuddy(pin_);
  QPushButton* ok = Button(*this, du, "ok", "确定");
  ok->setDefault(true);
  QPushButton* cancel = Button(*this, du, "cancel", "取消");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(prompt_);
  layout->addWidget(pin_);
  layout->addLayout(ButtonRow(ok, cancel));
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool PinDialog::Ask(SecretText& pin, MessageBoxes& boxes) {
  const bool ok = boxes.RunModal(*this) == QDialog::Accepted;
  SecretText typed = TakeSecretText(*pin_);
  if (ok) pin = std::move(typed);
  return ok;
}

// ---- The desktop's credential dialogs ----

std::optional<size_t> QtCredentialDialogs::ChooseCertificate(CertificateList& list) {
  CertificateChoiceDialog dialog(list, parent_);
  if (boxes_.RunModal(dialog) != QDialog::Accepted) return std::nullopt;
  return dialog.chosen();
}

bool QtCredentialDialogs::AskPin(std::string_view caption, std::string_view prompt, SecretText& pin) {
  PinDialog dialog{std::string(caption), std::string(prompt), parent_};
  return dialog.Ask(pin, boxes_);
}

void QtCredentialDialogs::ShowMessage(std::string_view text, std::string_view caption, BoxStyle style) {
  boxes_.Show(parent_, text, caption, style);
}

}  // namespace veltra::desktop
