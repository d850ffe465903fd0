#pragma once
// Taking a password or PIN out of a masked field.

#include <QByteArray>

#include "platform/secret_text.h"

class QLineEdit;

namespace veltra::desktop {

// The field's text as UTF-8; the field is emptied (which also drops its undo
// history) and the string it held, together with the UTF-8 copy made on the
// way, is wiped. What Qt keeps elsewhere is out of reach: the typed
// characters in the freed undo entries and in the key events already handled.
[[nodiscard]] SecretText TakeSecretText(QLineEdit& field);

// Wipes a byte array that holds a secret; it must not be shared.
void WipeByteArray(QByteArray& bytes);

}  // namespace veltra::desktop
