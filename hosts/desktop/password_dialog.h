#pragma once
// The system password dialog: a masked field limited to 17 GBK bytes, 确定
// (also Enter) and 取消 (also Escape and the close box).

#include <QDialog>
#include <QString>

class QLineEdit;

namespace veltra::desktop {

class PasswordDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit PasswordDialog(QWidget* parent = nullptr);

  QString password() const;

 private:
  QLineEdit* edit_;
};

}  // namespace veltra::desktop
