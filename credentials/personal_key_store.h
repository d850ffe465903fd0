#pragma once
// The user's personal certificate store: a folder of certificates and their
// private keys, in place of the system certificate store of other platforms.
//
//   NAME.cer  the certificate, PEM or DER (NAME.crt is taken too)
//   NAME.key  its private key, PEM, unencrypted; before the PEM block a line
//             "Provider: <name>" names the provider that holds the key
//
// Only certificates whose key names the store's provider are listed, and at
// most the first 100 certificate files (in name order) are examined. A key
// file is refused, as ssh refuses one, unless it is a regular file owned by
// the user with no permission for group or others (chmod 600); a refused
// file, or a key that does not belong to its certificate, is logged. Keys are
// read on first need and kept; the store asks for no PIN (the provider's own
// protection is the file's permissions).

#include <openssl/x509.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "log/logger.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "credentials/key_store.h"

namespace veltra {

// The private key of one listed certificate. Each operation holds the key's
// lock, so a probe from the loop thread and a signature never overlap.
class PersonalKey : public RefCounted {
 public:
  PersonalKey(std::string key_path, std::string provider_name, EVP_PKEY_Ptr public_key);

  // Reads the key on first need: true when it is held.
  [[nodiscard]] bool Acquire() EXCLUDES(mutex_);
  // Login's check: acquires the key and signs a probe value with it.
  [[nodiscard]] bool CheckKey() EXCLUDES(mutex_);
  // IsCertificatePresent's probe: a probe signature with an already acquired
  // key (false before Login or GetPrivateKey).
  [[nodiscard]] bool Probe() EXCLUDES(mutex_);
  // The key itself (acquiring it first), or empty.
  EVP_PKEY_Ptr PrivateKey() EXCLUDES(mutex_);

  // The PersonalKey an X509 of the store is linked to, or null.
  static PersonalKey* FromX509(const X509* cert);
  // Links the X509 to the key (the X509 holds a reference).
  [[nodiscard]] bool Attach(X509* cert);

 private:
  bool AcquireLocked() REQUIRES(mutex_);
  bool ProbeSignatureLocked() REQUIRES(mutex_);

  const std::string key_path_;
  const std::string provider_name_;
  const EVP_PKEY_Ptr public_key_;  // the certificate's, to match the key file
  // Taken alone: nothing else is locked while it is held.
  Mutex mutex_;
  EVP_PKEY_Ptr key_ GUARDED_BY(mutex_);
};

class PersonalKeyStore : public KeyStore {
 public:
  // The store's name is the provider's. A null log drops the refusal lines.
  PersonalKeyStore(std::string folder, std::string provider_name, Logger* log);

  bool NeedsPin() override { return false; }
  bool IsPinFinalTry() override { return false; }
  bool IsPinLocked() override { return false; }
  bool IsCertificatePresent(const X509* cert) override;
  // The key check; the PIN is not used.
  [[nodiscard]] LoginResult Login(const X509* cert, std::string_view pin) override;
  // The usage mask is not used.
  std::vector<X509_Ptr> ListCertificates(int usage_mask) override;
  EVP_PKEY_Ptr GetPrivateKey(const X509* cert) override;

 private:
  X509_Ptr ListedCertificate(const std::string& cert_path);
  // Logs a refused key file once per store (the choice lists a store twice).
  void Report(const std::string& key_path, const char* format);

  std::string folder_;
  std::string provider_name_;
  Logger* log_;
  std::set<std::string> reported_;
};

// Zero or one personal store: with a non-zero mask only when it lists a
// certificate for it.
std::vector<Ref<KeyStore>> EnumeratePersonalStores(const KeyStoreSettings& settings, int usage_mask);

// How a key file was read.
enum class KeyFileResult { Ok, Missing, Unprotected, Unreadable, WrongProvider };

struct KeyFile {
  KeyFileResult result;
  EVP_PKEY_Ptr key;  // set only with Ok
};

// Reads a key file of the store: its provider line and its key.
[[nodiscard]] KeyFile ReadKeyFile(const std::string& path, const std::string& provider_name);

}  // namespace veltra
