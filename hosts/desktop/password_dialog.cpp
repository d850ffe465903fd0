#include "hosts/desktop/password_dialog.h"

#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

#include "hosts/desktop/dialogs/dialog_font.h"
#include "hosts/desktop/dialogs/dialog_units.h"
#include "hosts/desktop/dialogs/secret_field.h"
#include "link/password_gbk.h"
#include "station/station.h"

namespace veltra::desktop {
namespace {

// Refuses every edit that would take the text past the password's GBK size,
// or put in a character GBK cannot carry: the master gets the text as typed
// or nothing, never a cut or a mangled one.
class GbkLimitValidator final : public QValidator {
 public:
  explicit GbkLimitValidator(QObject* parent) : QValidator(parent) {}
  State validate(QString& input, int& /*pos*/) const override {
    // Sees the password as it is typed: its copies are wiped.
    QByteArray utf8 = input.toUtf8();
    const std::optional<SecretText> gbk =
        PasswordToGbk(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    WipeByteArray(utf8);
    return gbk && gbk->size() <= kMaxSystemPassword ? Acceptable : Invalid;
  }
};

}  // namespace

PasswordDialog::PasswordDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("passwordDialog"));
  setWindowTitle(QStringLiteral("验证密码"));
  setWindowIcon(QIcon(QStringLiteral(":/pictures/password.svg")));
  setFont(CjkFont(QStringLiteral("宋体"), 9));
  const DialogUnits du(font());
  setFixedSize(du.Size(208, 63));

  auto* icon = new QLabel(this);
  icon->setPixmap(QIcon(QStringLiteral(":/pictures/password.svg")).pixmap(32, 32));
  icon->setGeometry(QRect(du.Point(14, 18), QSize(32, 32)));

  auto* prompt = new QLabel(QStringLiteral("请输入系统密码"), this);
  prompt->setGeometry(du.Rect(44, 15, 56, 8).adjusted(0, -2, 4, 2));

  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("passwordEdit"));
  edit_->setEchoMode(QLineEdit::Password);
  edit_->setValidator(new GbkLimitValidator(edit_));
  edit_->setGeometry(du.Rect(105, 12, 76, 15));

  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("okButton"));
  ok->setDefault(true);
  ok->setGeometry(du.Rect(47, 42, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  cancel->setAutoDefault(false);
  cancel->setGeometry(du.Rect(115, 42, 50, 14));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  edit_->setFocus();
}

SecretText PasswordDialog::TakePassword() { return TakeSecretText(*edit_); }

}  // namespace veltra::desktop
