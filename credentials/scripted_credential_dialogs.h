#pragma once
// The credential dialogs of a station without a window: the certificate and
// the PIN come from the command line, once. The certificate dialog answers
// "soft" (software encryption) or the certificate whose common name is given;
// the PIN dialog answers with the first line of the PIN file. Every later
// showing is Cancel, so a wrong PIN is never tried again by itself (which
// could lock the token): the choice ends as cancelled. Message boxes go to
// the station's dialogs.

#include <optional>
#include <string>

#include "platform/station_dialogs.h"
#include "credentials/certificate_choice.h"

namespace veltra {

inline constexpr const char* kSoftwareEncryptionChoice = "soft";

struct CredentialChoice {
  // "soft", or the common name of the certificate to use (--cert).
  std::string certificate = kSoftwareEncryptionChoice;
  // The file whose first line is the token PIN (--pin-file); none: the PIN
  // dialog is cancelled.
  std::optional<std::string> pin_file;
};

class ScriptedCredentialDialogs final : public CredentialDialogs {
 public:
  ScriptedCredentialDialogs(CredentialChoice choice, StationDialogs& dialogs);

  bool SoftwareEncryptionChosen() const override;
  std::optional<size_t> ChooseCertificate(CertificateList& list) override;
  bool AskPin(std::string_view caption, std::string_view prompt, SecretText& pin) override;
  void ShowMessage(std::string_view text, std::string_view caption, BoxStyle style) override;

 private:
  CredentialChoice choice_;
  StationDialogs& dialogs_;
  bool certificate_answered_ = false;
  bool pin_answered_ = false;
};

}  // namespace veltra
