/*
 * Presents a PKCS#11 token as a KeyStore and builds such stores from the slots of a module.
 * EnumeratePkcs11Stores opens a context, then a session per usable slot, and hands that session to
 * a store. Certificates can be listed before login, but private keys may stay hidden until Login
 * succeeds, so GetPrivateKey belongs after it. Questions about a certificate go through
 * pkcs11::Certificate::FromX509, which leads back to the token object and its session.
 */
#include "credentials/pkcs11_key_store.h"

#include <openssl/x509v3.h>

#include <cstdio>

namespace veltra {
namespace {

// Passes whatever mask HasEveryBit is given, as long as the mask does not ask for the critical
// bit.
constexpr uint32_t kNoKeyUsageExtension = 0xFFFF7FFF;
constexpr uint32_t kCriticalBit = 0x8000;
constexpr int kUsageBits = 32;

// A zero mask accepts any certificate, even one whose bits are 0.
bool HasEveryBit(uint32_t bits, int mask) {
  return (bits & static_cast<uint32_t>(mask)) == static_cast<uint32_t>(mask);
}

}  // namespace

Pkcs11KeyStore::Pkcs11KeyStore(Ref<pkcs11::Session> session, std::string label)
    : KeyStore(std::move(label)), session_(std::move(session)) {}

bool Pkcs11KeyStore::NeedsPin() { return session_ && !session_->IsLoggedIn(); }

// Asks the token anew on each call, since its PIN flags change with login attempts. No session or
// unreadable token information counts as flag not set.
bool Pkcs11KeyStore::TokenFlag(CK_FLAGS flag) {
  if (!session_) return false;
  const std::optional<CK_TOKEN_INFO> info = session_->slot().TokenInfo();
  return info && (info->flags & flag) != 0;
}

bool Pkcs11KeyStore::IsPinFinalTry() { return TokenFlag(CKF_USER_PIN_FINAL_TRY); }

bool Pkcs11KeyStore::IsPinLocked() { return TokenFlag(CKF_USER_PIN_LOCKED); }

bool Pkcs11KeyStore::IsCertificatePresent(const X509* cert) {
  const pkcs11::Certificate* object = pkcs11::Certificate::FromX509(cert);
  return object != nullptr && object->session().IsAlive();
}

LoginResult Pkcs11KeyStore::Login(const X509* /*cert*/, std::string_view pin) {
  return session_ && session_->Login(pin) ? LoginResult::LoggedIn : LoginResult::Refused;
}

std::vector<X509_Ptr> Pkcs11KeyStore::ListCertificates(int usage_mask) {
  std::vector<X509_Ptr> certs;
  if (!session_) return certs;
  const int count = session_->CertificateCount().value_or(0);
  for (int i = 0; i < count; ++i) {
    const Ref<pkcs11::Certificate> object = session_->GetCertificate(i);
    X509_Ptr cert = object ? object->GetX509() : X509_Ptr();
    if (cert && HasEveryBit(KeyUsageBits(cert.get()), usage_mask)) certs.push_back(std::move(cert));
  }
  return certs;
}

EVP_PKEY_Ptr Pkcs11KeyStore::GetPrivateKey(const X509* cert) {
  const pkcs11::Certificate* object = pkcs11::Certificate::FromX509(cert);
  if (object == nullptr) return EVP_PKEY_Ptr();
  // The session comes from the certificate, not from session_, so the key is searched for on the
  // token that holds the certificate.
  pkcs11::Session& session = object->session();
  const int count = session.KeyCount().value_or(0);
  for (int i = 0; i < count; ++i) {
    const Ref<pkcs11::Key> key = session.GetKey(i);
    if (key && key->id() == object->id()) return key->GetEvpPkey();
  }
  return EVP_PKEY_Ptr();
}

bool Pkcs11KeyStore::CanSignPss(const X509* cert) {
  const pkcs11::Certificate* object = pkcs11::Certificate::FromX509(cert);
  if (object == nullptr) return true;
  return object->session().slot().SignsWith(CKM_RSA_X_509).value_or(true);
}

std::vector<Ref<KeyStore>> EnumeratePkcs11Stores(const std::string& module_path, int usage_mask) {
  std::vector<Ref<KeyStore>> stores;
  const Ref<pkcs11::Context> context = pkcs11::Context::New(module_path);
  if (!context) {
    std::printf("Load '%s' failed!\n", module_path.c_str());
    std::fflush(stdout);
    return stores;
  }
  const int count = context->SlotCount().value_or(0);
  for (int i = 0; i < count; ++i) {
    const Ref<pkcs11::Slot> slot = context->GetSlot(i);
    if (!slot) continue;
    const std::optional<CK_TOKEN_INFO> info = slot->TokenInfo();
    const std::string label = info ? TokenLabel(info->label) : std::string();
    Ref<pkcs11::Session> session = slot->NewSession(true);
    // A slot that gives no session is passed over, and the remaining slots are still tried.
    if (!session) continue;
    Ref<Pkcs11KeyStore> store = MakeRef<Pkcs11KeyStore>(std::move(session), label);
    if (usage_mask != 0 && store->ListCertificates(usage_mask).empty()) continue;
    stores.push_back(std::move(store));
  }
  return stores;
}

uint32_t KeyUsageBits(const X509* cert) {
  if (cert == nullptr) return 0;
  // OpenSSL sets this to -1 for an absent extension and -2 for a repeated one; otherwise it is 0
  // or 1, even when decoding fails.
  int critical = -1;
  const std::unique_ptr<ASN1_BIT_STRING, FreeWith<ASN1_BIT_STRING_free>> usage(
      static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(cert, NID_key_usage, &critical, nullptr)));
  // Absent: every usage. Present but unreadable (or twice): none.
  if (usage == nullptr) return critical == -1 ? kNoKeyUsageExtension : 0;
  uint32_t bits = 0;
  // Whole bytes, so unused trailing bits are read as zero. With digitalSignature and
  // keyEncipherment, bits 0 and 2 are set and the result is 0x5.
  const int length = ASN1_STRING_length(usage.get()) * 8;
  for (int i = 0; i < kUsageBits && i < length; ++i) {
    if (ASN1_BIT_STRING_get_bit(usage.get(), i) != 0) bits |= uint32_t{1} << i;
  }
  if (critical == 1) bits |= kCriticalBit;
  return bits;
}

std::string TokenLabel(const CK_UTF8CHAR (&label)[32]) {
  std::string text(reinterpret_cast<const char*>(label), sizeof label);
  // The explicit length 5 keeps the NUL in the set; a plain literal would end before it.
  const size_t end = text.find_last_not_of(std::string_view(" \t\r\n\0", 5));
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

}  // namespace veltra
