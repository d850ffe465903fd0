#include "hosts/desktop/dialogs/secret_field.h"

#include <QLineEdit>
#include <QString>

#include <string_view>

namespace veltra::desktop {

void WipeByteArray(QByteArray& bytes) {
  if (!bytes.isEmpty()) WipeBytes(bytes.data(), static_cast<size_t>(bytes.size()));
}

SecretText TakeSecretText(QLineEdit& field) {
  // Shares the field's buffer; once the field lets go, this copy is its only
  // holder and wiping it wipes what the field held.
  QString text = field.text();
  field.setText(QString());
  QByteArray utf8 = text.toUtf8();
  SecretText secret(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
  WipeByteArray(utf8);
  if (!text.isEmpty()) WipeBytes(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
  return secret;
}

}  // namespace veltra::desktop
