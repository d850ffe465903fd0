/*
 * Runs the operator's choice of a client credential and later checks that its token is still
 * there. SelectClientCertificate refreshes the list, asks the dialogs for an entry, logs in to
 * that entry's store and then fetches the private key. A failed login or a missing key leads back
 * to the certificate dialog over a rebuilt list. The loop ends with Cancel in that dialog, with
 * software encryption or with a key in hand, and the list is cleared before returning so that it
 * no longer holds the stores.
 */
#include "credentials/certificate_choice.h"

#include <algorithm>

#include "tls/x509_text.h"
#include "log/outside_text.h"

namespace veltra {
namespace {

constexpr const char* kPinCaption = "请输入EKey密码";

enum class Attempt { Unlocked, BackToDialog };

void ReportUnavailable(CredentialDialogs& dialogs, Logger& log, const std::string& name) {
  log.Log("证书不可用，可能被拔出：'%s'", Escaped(name).c_str());
  dialogs.ShowMessage("证书'" + name + "'不可用，请检查是否插好", "错误", BoxStyle::Error);
}

// The PIN loop: locked and final-try checks, the PIN dialog, the login.
Attempt UnlockWithPin(CredentialDialogs& dialogs, Logger& log, KeyStore& store, const X509* cert,
                      const std::string& name) {
  const std::string prompt = "请输入证书'" + name + "'的密码";
  SecretText pin;  // wiped after each login
  for (;;) {
    // Asked again in each round because a refused PIN can change the token's state: after a wrong
    // final try the next round finds the lock and leaves without asking for another PIN.
    if (store.IsPinLocked()) {
      log.Log("用户PIN码已锁");
      dialogs.ShowMessage("用户PIN码已锁", "错误", BoxStyle::Error);
      return Attempt::BackToDialog;
    }
    if (store.IsPinFinalTry()) {
      dialogs.ShowMessage("这是最后一次输入尝试！密码输入错误将锁死EKey！", "注意", BoxStyle::Warning);
    }
    if (!dialogs.AskPin(kPinCaption, prompt, pin)) {
      log.Log("用户取消EKey密码输入");
      return Attempt::BackToDialog;
    }
    // The result is kept in a variable so that the PIN is wiped before any branch can return or
    // show a box.
    const LoginResult login = store.Login(cert, pin.view());
    pin.Wipe();
    if (login == LoginResult::LoggedIn) return Attempt::Unlocked;
    // A login also fails when the token was pulled out, so presence is checked before the PIN is
    // blamed.
    if (!store.IsCertificatePresent(cert)) {
      ReportUnavailable(dialogs, log, name);
      return Attempt::BackToDialog;
    }
    log.Log("EKey密码错误：'%s'", Escaped(name).c_str());
    dialogs.ShowMessage("EKey密码错误", "错误", BoxStyle::Error);
  }
}

// Tries a single login with an empty PIN. There is nothing to retype, so a failure goes straight
// back to the certificate dialog.
Attempt UnlockWithoutPin(CredentialDialogs& dialogs, Logger& log, KeyStore& store, const X509* cert,
                         const std::string& name) {
  if (store.Login(cert, std::string_view()) == LoginResult::LoggedIn) return Attempt::Unlocked;
  if (!store.IsCertificatePresent(cert)) ReportUnavailable(dialogs, log, name);
  return Attempt::BackToDialog;
}

}  // namespace

// ---- CertificateList ----

CertificateList::CertificateList(Enumerator enumerate) : enumerate_(std::move(enumerate)) {}

void CertificateList::Clear() {
  entries_.clear();
  items_.clear();
  selected_.reset();
}

void CertificateList::Refresh() {
  std::string remembered;
  // The subject has to be read before Clear drops the certificates. Software encryption has none,
  // so it leaves the text empty and the first item gets selected.
  const std::optional<size_t> previous = SelectedEntry();
  if (previous && entries_[*previous].certificate) remembered = SubjectName(entries_[*previous].certificate.get());
  // The old stores go before the new ones are made.
  Clear();
  entries_.push_back(CertificateEntry{});
  items_.push_back(Item{kSoftwareEncryptionText, 0});
  std::optional<size_t> to_select;
  std::vector<Ref<KeyStore>> stores = enumerate_ ? enumerate_(kClientCertificateUsage) : std::vector<Ref<KeyStore>>();
  for (Ref<KeyStore>& store : stores) {
    for (X509_Ptr& cert : store->ListCertificates(kClientCertificateUsage)) {
      // Taken before the push_back below, so it is the position the new entry will have; the first
      // certificate gets 1.
      const size_t index = entries_.size();
      if (!remembered.empty() && SubjectName(cert.get()) == remembered) to_select = index;
      // Reads the certificate's name before the next line moves the certificate away.
      items_.push_back(Item{SubjectCommonName(cert.get()), index});
      entries_.push_back(CertificateEntry{store, std::move(cert)});
    }
  }
  // Only the items are sorted; their entry numbers still point into the unsorted entries_. Equal
  // texts stay in enumeration order.
  std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) { return a.text < b.text; });
  selected_ = 0;
  if (to_select) {
    // to_select is an entry number while selected_ is a position among the sorted items, so it has
    // to be looked up.
    const auto found = std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i.entry == *to_select; });
    selected_ = static_cast<size_t>(found - items_.begin());
  }
}

void CertificateList::Select(std::optional<size_t> item) {
  selected_ = item && *item < items_.size() ? item : std::nullopt;
}

std::optional<size_t> CertificateList::SelectedEntry() const {
  if (!selected_ || *selected_ >= items_.size()) return std::nullopt;
  return items_[*selected_].entry;
}

// ---- The choice ----

std::optional<ClientCredential> SelectClientCertificate(CredentialDialogs& dialogs, CertificateList& list,
                                                        Logger& log) {
  if (dialogs.SoftwareEncryptionChosen()) return ClientCredential{};
  for (;;) {
    list.Refresh();
    const std::optional<size_t> chosen = dialogs.ChooseCertificate(list);
    if (!chosen) {
      list.Clear();
      return std::nullopt;
    }
    if (*chosen >= list.entries().size() || !list.entries()[*chosen].certificate) {
      list.Clear();
      return ClientCredential{};  // software encryption
    }
    // A copy, because the list is cleared before the credential is returned; it keeps the store
    // held, and cert points into it.
    const CertificateEntry entry = list.entries()[*chosen];
    const std::string name = SubjectCommonName(entry.certificate.get());
    const X509* cert = entry.certificate.get();
    const Attempt attempt = entry.store->NeedsPin() ? UnlockWithPin(dialogs, log, *entry.store, cert, name)
                                                    : UnlockWithoutPin(dialogs, log, *entry.store, cert, name);
    if (attempt == Attempt::BackToDialog) continue;
    EVP_PKEY_Ptr key = entry.store->GetPrivateKey(cert);
    if (!key) {
      dialogs.ShowMessage("没有找到与证书'" + name + "'对应的私钥，请选择其它证书！", "注意", BoxStyle::Warning);
      continue;
    }
    const bool pkcs1_only = !entry.store->CanSignPss(cert);
    list.Clear();
    return ClientCredential{entry.store, entry.certificate, std::move(key), pkcs1_only};
  }
}

// With the link down the token is not queried at all and nothing is logged.
TokenWatch CheckToken(bool link_up, const ClientCredential& credential, Logger& log) {
  if (!link_up || IsTokenPresent(credential)) return TokenWatch::KeepLink;
  log.Log("%s", kTokenGoneLine);
  return TokenWatch::DropLink;
}

}  // namespace veltra
