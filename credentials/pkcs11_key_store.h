#pragma once
// The key stores of a PKCS#11 module: one per token, over a read-only session.

#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

#include "credentials/key_store.h"
#include "credentials/pkcs11_wrapper.h"

namespace veltra {

class Pkcs11KeyStore : public KeyStore {
 public:
  Pkcs11KeyStore(Ref<pkcs11::Session> session, std::string label);

  // A PIN is needed while the session is not logged in.
  bool NeedsPin() override;
  bool IsPinFinalTry() override;
  bool IsPinLocked() override;
  // The certificate came from a token session that still answers.
  bool IsCertificatePresent(const X509* cert) override;
  // Logs the store's session in (the certificate is not needed for that).
  [[nodiscard]] LoginResult Login(const X509* cert, std::string_view pin) override;
  std::vector<X509_Ptr> ListCertificates(int usage_mask) override;
  // The first key whose CKA_ID equals the certificate's.
  EVP_PKEY_Ptr GetPrivateKey(const X509* cert) override;
  // PSS goes to the token as the raw RSA operation (CKM_RSA_X_509), so a
  // token without it signs PKCS#1 only. A token whose mechanisms cannot be
  // read is taken to have it, as before the question was asked.
  bool CanSignPss(const X509* cert) override;

  pkcs11::Session* session() const { return session_.get(); }

 private:
  bool TokenFlag(CK_FLAGS flag);

  Ref<pkcs11::Session> session_;
};

// A store for every token of the module; with a non-zero mask only the tokens
// that have a certificate for it. A module that cannot be loaded gives none
// (and a line on standard output).
std::vector<Ref<KeyStore>> EnumeratePkcs11Stores(const std::string& module_path, int usage_mask);

// The certificate's key usage as bits: bit i is bit i of the keyUsage bit
// string (bit 0 digitalSignature), and 0x8000 is added when the extension is
// critical. Without the extension every bit but 0x8000; 0 for no certificate.
uint32_t KeyUsageBits(const X509* cert);

// A token label: 32 bytes of UTF-8 padded with blanks, without the padding.
std::string TokenLabel(const CK_UTF8CHAR (&label)[32]);

}  // namespace veltra
