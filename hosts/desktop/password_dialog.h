#pragma once
// The system password dialog: a masked field limited to 17 GBK bytes, 确定
// (also Enter) and 取消 (also Escape and the close box).

#include <QDialog>

#include "platform/secret_text.h"

class QLineEdit;

namespace veltra::desktop {

class PasswordDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit PasswordDialog(QWidget* parent = nullptr);

  // The typed password (UTF-8); the field is emptied.
  [[nodiscard]] SecretText TakePassword();

 private:
  QLineEdit* edit_;
};

}  // namespace veltra::desktop
