/*
 * Answers credential questions from a choice fixed at construction. Each question has a flag set
 * before its answer is worked out, so a failed lookup or file read also uses up the only try.
 * Failures go to the borrowed dialogs object, which must outlive this one.
 */
#include "credentials/scripted_credential_dialogs.h"

#include <utility>

#include "platform/secret_file.h"
#include "tls/x509_text.h"

namespace veltra {
ScriptedCredentialDialogs::ScriptedCredentialDialogs(CredentialChoice choice, StationDialogs& dialogs)
    : choice_(std::move(choice)), dialogs_(dialogs) {}

bool ScriptedCredentialDialogs::SoftwareEncryptionChosen() const {
  return choice_.certificate == kSoftwareEncryptionChoice;
}

std::optional<size_t> ScriptedCredentialDialogs::ChooseCertificate(CertificateList& list) {
  if (certificate_answered_) return std::nullopt;
  certificate_answered_ = true;
  // Returned without looking at the list, so even an empty list yields 0.
  if (choice_.certificate == kSoftwareEncryptionChoice) return 0;
  const auto& entries = list.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    // Entries without a certificate are skipped; among equal names the first wins: A, B, B with
    // choice B gives 1.
    if (entries[i].certificate && SubjectCommonName(entries[i].certificate.get()) == choice_.certificate) return i;
  }
  dialogs_.ShowMessage("没有找到证书'" + choice_.certificate + "'", "错误", BoxStyle::Error);
  return std::nullopt;
}

bool ScriptedCredentialDialogs::AskPin(std::string_view, std::string_view, SecretText& pin) {
  if (pin_answered_ || !choice_.pin_file) return false;
  pin_answered_ = true;
  SecretFileRead read = ReadSecretFile(*choice_.pin_file);
  if (!read.ok) {
    dialogs_.ShowMessage(SecretFileRefusal("PIN文件", *choice_.pin_file), "错误", BoxStyle::Error);
    return false;
  }
  // The only write to pin; every false return leaves it untouched.
  pin = std::move(read.text);
  return true;
}

void ScriptedCredentialDialogs::ShowMessage(std::string_view text, std::string_view caption, BoxStyle style) {
  dialogs_.ShowMessage(text, caption, style);
}

}  // namespace veltra
