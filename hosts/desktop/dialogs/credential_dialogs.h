#pragma once
// The certificate choice (证书选择) and the PIN dialog (请输入密码) of the
// start-up, and the desktop's CredentialDialogs that shows them.

#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QTimer>

#include "credentials/certificate_choice.h"
#include "hosts/desktop/dialogs/message_boxes.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSocketNotifier;

namespace veltra {
class TokenDeviceMonitor;
}

namespace veltra::desktop {

// The list is rebuilt this long after the last device change.
inline constexpr int kDeviceSettleMilliseconds = 1000;

class CertificateChoiceDialog : public QDialog {
  Q_OBJECT

 public:
  // list: refreshed when the dialog opens, on 刷新列表 and after device
  // changes. Watches udev itself while it is open.
  explicit CertificateChoiceDialog(CertificateList& list, QWidget* parent = nullptr);
  ~CertificateChoiceDialog() override;

  // The entry OK chose (0: software encryption); nothing before OK.
  std::optional<size_t> chosen() const { return chosen_; }

  // A device was plugged in or pulled out: the list is rebuilt once the
  // changes have settled.
  void DeviceChanged();

 private:
  void Refresh();
  void ShowList();
  void OnOk();
  void OnDeviceEvents();

  CertificateList& list_;
  std::optional<size_t> chosen_;
  QListWidget* items_ = nullptr;
  QPushButton* ok_ = nullptr;
  QTimer settle_;
  std::unique_ptr<TokenDeviceMonitor> monitor_;
  QSocketNotifier* notifier_ = nullptr;
};

class PinDialog : public QDialog {
  Q_OBJECT

 public:
  PinDialog(const std::string& caption, const std::string& prompt, QWidget* parent = nullptr);
  // Runs the dialog through boxes; on OK, moves the typed PIN into pin. The
  // field is emptied either way.
  [[nodiscard]] bool Ask(SecretText& pin, MessageBoxes& boxes);

 private:
  QLabel* prompt_ = nullptr;
  QLineEdit* pin_ = nullptr;
};

class QtCredentialDialogs final : public CredentialDialogs {
 public:
  QtCredentialDialogs(MessageBoxes& boxes, QWidget* parent) : boxes_(boxes), parent_(parent) {}

  [[nodiscard]] std::optional<size_t> ChooseCertificate(CertificateList& list) override;
  [[nodiscard]] bool AskPin(std::string_view caption, std::string_view prompt, SecretText& pin) override;
  void ShowMessage(std::string_view text, std::string_view caption, BoxStyle style) override;

 private:
  MessageBoxes& boxes_;
  QWidget* parent_;
};

}  // namespace veltra::desktop
