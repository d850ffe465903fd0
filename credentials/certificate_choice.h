#pragma once
// The start-up choice of the station's client credential: the certificate
// dialog (software encryption or a certificate of a key store), the PIN
// dialog with the token's locked and final-try states, the login and the
// private key; and the later watch over the chosen token.
//
// The dialogs belong to the host (a desktop window, the headless service's
// options, a test); the logic here drives them through CredentialDialogs.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/logger.h"
#include "platform/secret_text.h"
#include "platform/station_dialogs.h"
#include "credentials/key_store.h"

namespace veltra {

// The text of the software-encryption entry.
inline constexpr const char* kSoftwareEncryptionText = "软加密";
// Logged by the start-up when the certificate choice was cancelled, before
// the window ends.
inline constexpr const char* kCertificateChoiceCancelledLine = "用户取消证书选择，退出！";
// Logged by CheckToken before the link is dropped.
inline constexpr const char* kTokenGoneLine = "EKey已拔出或损坏，程序无法继续运行！请检查EKey并重启程序！";
// Logged by the link's failed connection when IsTokenPresent is false.
inline constexpr const char* kTokenGoneConnectLine = "EKey已拔出或已损坏导致连接失败！请检查EKey并重启程序！";

// One choice of the certificate dialog: entry 0 is always software
// encryption (no store, no certificate). The entries hold their stores (and
// through them any PKCS#11 module) alive while the dialog shows them.
struct CertificateEntry {
  Ref<KeyStore> store;
  X509_Ptr certificate;
};

// The certificate dialog's list: the entries and the list box's items, kept
// sorted by their text as the list box sorts them, with the selection.
class CertificateList {
 public:
  using Enumerator = std::function<std::vector<Ref<KeyStore>>(int usage_mask)>;
  struct Item {
    std::string text;  // the certificate's common name, or 软加密
    size_t entry;
  };

  explicit CertificateList(Enumerator enumerate);

  // Rebuilds the entries from the stores (with the certificate usage mask).
  // The item selected before whose certificate has the same subject as a new
  // one is selected again (the last such one); else the first item.
  void Refresh();
  // Releases every entry (and so every store).
  void Clear();

  const std::vector<Item>& items() const { return items_; }
  const std::vector<CertificateEntry>& entries() const { return entries_; }
  std::optional<size_t> selected_item() const { return selected_; }
  // Nothing, or an index below items().size().
  void Select(std::optional<size_t> item);
  // The entry of the selected item: what OK chooses (nothing with no item
  // selected, which disables OK).
  std::optional<size_t> SelectedEntry() const;

 private:
  Enumerator enumerate_;
  std::vector<CertificateEntry> entries_;
  std::vector<Item> items_;
  std::optional<size_t> selected_;
};

// The two dialogs and the message box, as the host shows them. Called on the
// loop thread.
class CredentialDialogs {
 public:
  virtual ~CredentialDialogs() = default;
  // True when software encryption is already chosen, before any list is
  // shown: then no key store is opened, so no token module is ever loaded.
  [[nodiscard]] virtual bool SoftwareEncryptionChosen() const { return false; }
  // The certificate dialog, over a freshly refreshed list (the dialog may
  // refresh it again: its refresh button, a device change). The chosen entry
  // (0: software encryption), or nothing for Cancel.
  [[nodiscard]] virtual std::optional<size_t> ChooseCertificate(CertificateList& list) = 0;
  // The PIN dialog with its caption and prompt. On OK the typed PIN is put in
  // pin and true is returned; false for Cancel.
  [[nodiscard]] virtual bool AskPin(std::string_view caption, std::string_view prompt, SecretText& pin) = 0;
  virtual void ShowMessage(std::string_view text, std::string_view caption, BoxStyle style) = 0;
};

// The whole choice: the credential (empty for software encryption), or
// nothing when the operator cancelled the certificate dialog (the caller logs
// kCertificateChoiceCancelledLine and ends).
[[nodiscard]] std::optional<ClientCredential> SelectClientCertificate(CredentialDialogs& dialogs, CertificateList& list,
                                                                      Logger& log);

// What the token watch asks of the link.
enum class TokenWatch { KeepLink, DropLink };

// The token watch, on the token timer and on device changes: DropLink when
// the link is up and the credential's token is gone; then kTokenGoneLine has
// been logged.
[[nodiscard]] TokenWatch CheckToken(bool link_up, const ClientCredential& credential, Logger& log);

}  // namespace veltra
