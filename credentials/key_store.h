#pragma once
// Key stores: holders of client certificates whose private keys the station
// may sign with, whatever reaches them (a PKCS#11 token, or the user's
// personal certificate store). The certificates a store lists carry a link
// back to the store's own object for them (ex-data of the X509), so the
// certificate is all that Login, IsCertificatePresent and GetPrivateKey need;
// they only work on certificates from the same kind of store.
//
// The station's credential is the chosen store, certificate and private key;
// all three are empty in software-encryption mode (软加密), where only the
// master is authenticated.

#include <openssl/x509.h>

#include <string>
#include <string_view>
#include <vector>

#include "log/logger.h"
#include "tls/openssl_ptr.h"
#include "credentials/ref_counted.h"
#include "tls/tls_context.h"

namespace veltra {

// The name of the token vendor's provider: the personal store lists only
// certificates whose key it holds.
inline constexpr const char* kTokenProviderName = "M&W eKey XCSP";

// The usage mask of the certificate choice: digitalSignature.
inline constexpr int kClientCertificateUsage = 1;

// How a login ended. Why one was refused (a wrong PIN, a token gone) the
// caller learns from the store (IsCertificatePresent) and the error queue.
enum class LoginResult { LoggedIn, Refused };

class KeyStore : public RefCounted {
 public:
  explicit KeyStore(std::string name) : name_(std::move(name)) {}

  // Whether the station must ask for a PIN before Login.
  virtual bool NeedsPin() { return true; }
  // The next wrong PIN locks the token.
  virtual bool IsPinFinalTry() { return false; }
  virtual bool IsPinLocked() { return false; }
  // The certificate's token is still there and usable.
  virtual bool IsCertificatePresent(const X509* /*cert*/) { return true; }
  virtual std::string GetName() { return name_; }
  // Unlocks the certificate's key. The caller wipes the PIN afterwards.
  [[nodiscard]] virtual LoginResult Login(const X509* cert, std::string_view pin) = 0;
  // The certificates whose key usage has every bit of the mask (a store may
  // ignore the mask).
  virtual std::vector<X509_Ptr> ListCertificates(int /*usage_mask*/) { return {}; }
  // The certificate's private key, ready for SSL_CTX_use_PrivateKey.
  virtual EVP_PKEY_Ptr GetPrivateKey(const X509* /*cert*/) { return EVP_PKEY_Ptr(); }
  // Whether the key can make RSA-PSS signatures (TLS 1.3 and most TLS 1.2
  // servers ask for them); a key that cannot signs only PKCS#1 v1.5.
  virtual bool CanSignPss(const X509* /*cert*/) { return true; }

 protected:
  ~KeyStore() override = default;

 private:
  std::string name_;
};

// Where the stores are found. Both are settings of the station.
struct KeyStoreSettings {
  // The PKCS#11 module, a file path; empty or a missing file: no PKCS#11
  // stores (and no error).
  std::string pkcs11_module = DefaultPkcs11Module();
  // The personal certificate store, a folder (see credentials/personal_key_store.h);
  // empty or missing: no personal certificates.
  std::string personal_store = DefaultPersonalStore();
  // The provider whose keys the personal store lists.
  std::string provider_name = kTokenProviderName;
  // Receives the personal store's refusal of unprotected key files; may be null.
  Logger* log = nullptr;

  // p11-kit's proxy module (which reaches every module the system has
  // registered with p11-kit), found among the usual library folders; empty
  // when none exists.
  static std::string DefaultPkcs11Module();
  // $XDG_DATA_HOME/veltra/MY, or ~/.local/share/veltra/MY; empty without a
  // home folder.
  static std::string DefaultPersonalStore();
};

// Every store the certificate choice offers: the PKCS#11 module's tokens
// first, then the personal store.
std::vector<Ref<KeyStore>> EnumerateKeyStores(const KeyStoreSettings& settings, int usage_mask);

// The station's client credential.
struct ClientCredential {
  Ref<KeyStore> store;
  X509_Ptr certificate;
  EVP_PKEY_Ptr private_key;
  // The key signs only PKCS#1 v1.5 (its store's CanSignPss, asked once when
  // the key is taken).
  bool pkcs1_only = false;

  bool IsSoftwareEncryption() const { return !certificate; }
  // What InitTlsContext takes.
  TlsCredential ForTls() const { return TlsCredential{certificate, private_key, pkcs1_only}; }
};

// With a chosen store and certificate: whether the certificate's token is
// still present; true in software-encryption mode.
bool IsTokenPresent(const ClientCredential& credential);

}  // namespace veltra
