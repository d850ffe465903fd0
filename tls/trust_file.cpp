#include "tls/trust_file.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/free_with.h"
#include "platform/regular_file.h"

namespace veltra {
namespace {

// A CA file of a few certificates; a file of megabytes is not one.
constexpr size_t kMaxTrustFileSize = 4 * 1024 * 1024;

using BioHandle = std::unique_ptr<BIO, FreeWith<BIO_free>>;

void FreeInfos(STACK_OF(X509_INFO) * infos) { sk_X509_INFO_pop_free(infos, X509_INFO_free); }
using InfoStack = std::unique_ptr<STACK_OF(X509_INFO), FreeWith<FreeInfos>>;

// The PEM items of the text; nothing when it holds no certificate.
InfoStack ParseCertificates(std::string_view pem) {
  if (pem.size() > INT_MAX) return InfoStack();
  const BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  InfoStack infos(bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  if (!infos) return InfoStack();
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    if (sk_X509_INFO_value(infos.get(), i)->x509 != nullptr) return infos;
  }
  return InfoStack();
}

// The PEM items of the file; nothing when it cannot be read or holds no
// certificate.
InfoStack ReadCertificates(const std::string& path) {
  const std::optional<std::string> pem = ReadRegularFile(path, kMaxTrustFileSize);
  return pem ? ParseCertificates(*pem) : InfoStack();
}

}  // namespace

bool LoadTrustFile(X509_STORE* store, const std::string& path) {
  const InfoStack infos = ReadCertificates(path);
  if (!infos) return false;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
    // A certificate already in the store is no failure (the file may list one twice).
    if (info->x509 != nullptr) static_cast<void>(X509_STORE_add_cert(store, info->x509));
    if (info->crl != nullptr) static_cast<void>(X509_STORE_add_crl(store, info->crl));
  }
  ERR_clear_error();
  return true;
}

bool HoldsPemCertificate(const std::string& path) { return static_cast<bool>(ReadCertificates(path)); }

bool PemHoldsCertificate(std::string_view pem) { return static_cast<bool>(ParseCertificates(pem)); }

}  // namespace veltra
