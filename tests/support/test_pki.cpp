/*
 * Makes X.509 certificates with fresh keys through OpenSSL. MakeSelfSigned and Issue both go
 * through Build, which fills in a certificate and signs it with its own key or the issuer's.
 * TestPki chains two such calls into a root and an intermediate, from which leaves are issued. The
 * encoders turn the results into PEM or DER strings, which the Write functions put into files.
 * Check turns a failed OpenSSL call into an exception.
 */
#include "tests/support/test_pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace veltra::test {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what + " failed");
}

// The context carries both certificates because some values are computed: "hash" reads the
// subject's public key and "keyid" the issuer's subject key identifier. Both must be in place
// before the call.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "X509V3_EXT_conf_nid");
  const int added = X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so ext is freed here, before Check can throw.
  X509_EXTENSION_free(ext);
  Check(added == 1, "X509_add_ext");
}

void SetSubject(X509* cert, const CertOptions& options) {
  X509_NAME* name = X509_get_subject_name(cert);
  for (const auto& [field, value] : options.subject) {
    // The final -1 and 0 append each entry as a component of its own, which keeps the order of
    // options.subject.
    Check(X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(value.data()),
                                     static_cast<int>(value.size()), -1, 0) == 1,
          "X509_NAME_add_entry_by_txt");
  }
}

// Issuer and serial number together identify a certificate, and 127 random bits make a repeat
// practically impossible. Clearing the top bit turns a first byte of 0xF3 into 0x73, so DER needs
// no extra zero byte in front.
void SetSerial(X509* cert) {
  unsigned char bytes[16];
  Check(RAND_bytes(bytes, sizeof bytes) == 1, "RAND_bytes");
  bytes[0] &= 0x7F;  // positive
  BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
  Check(number != nullptr, "BN_bin2bn");
  const bool set = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr;
  BN_free(number);
  Check(set, "BN_to_ASN1_INTEGER");
}

// Signs with issuer (cert itself when self-signed).
TestCert Build(const CertOptions& options, X509* issuer_cert, EVP_PKEY* issuer_key) {
  TestCert made{X509_Ptr(X509_new()), MakeKey(options.key)};
  X509* cert = made.cert.get();
  Check(cert != nullptr, "X509_new");
  Check(X509_set_version(cert, X509_VERSION_3) == 1, "X509_set_version");
  SetSerial(cert);
  SetSubject(cert, options);
  // When self-signed, the certificate is its own issuer; its subject must therefore be filled in
  // before the name is copied.
  X509* issuer = issuer_cert != nullptr ? issuer_cert : cert;
  Check(X509_set_issuer_name(cert, X509_get_subject_name(issuer)) == 1, "X509_set_issuer_name");
  // The offset is added to the current time: the defaults -3600 and 2592000 give a span from an
  // hour ago to thirty days ahead. A negative not_after makes an expired certificate.
  Check(X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(options.not_before)) != nullptr,
        "notBefore");
  Check(X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(options.not_after)) != nullptr, "notAfter");
  Check(X509_set_pubkey(cert, made.key.get()) == 1, "X509_set_pubkey");
  // This hashes the public key, so it has to follow X509_set_pubkey. It also gives a CA the
  // identifier that certificates it issues refer to.
  AddExtension(cert, issuer, NID_subject_key_identifier, "hash");
  if (issuer != cert) AddExtension(cert, issuer, NID_authority_key_identifier, "keyid:always");
  // A CA gets fixed usages; key_usage and subject_alt_name from the options apply to leaves only.
  if (options.is_ca) {
    AddExtension(cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert, issuer, NID_basic_constraints, "CA:FALSE");
    if (!options.key_usage.empty()) AddExtension(cert, issuer, NID_key_usage, options.key_usage.c_str());
    if (!options.subject_alt_name.empty()) {
      AddExtension(cert, issuer, NID_subject_alt_name, options.subject_alt_name.c_str());
    }
  }
  // Signing comes last because the signature covers all fields and extensions set above. Success
  // is the signature's size, hence the test for above 0. Even Rsa512 has room: 51 bytes of SHA-256
  // digest info and 11 of padding make 62 of 64.
  Check(X509_sign(cert, issuer_key != nullptr ? issuer_key : made.key.get(), EVP_sha256()) > 0, "X509_sign");
  return made;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // The BIO still owns these bytes, so they are copied into the string before the caller's BIO is
  // freed.
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> Subject(const std::string& common_name,
                                                         const std::string& organisation) {
  std::vector<std::pair<std::string, std::string>> subject{{"C", "CN"}};
  if (!organisation.empty()) subject.emplace_back("O", organisation);
  subject.emplace_back("CN", common_name);
  return subject;
}

EVP_PKEY_Ptr MakeKey(KeyKind kind) {
  EVP_PKEY* key = nullptr;
  switch (kind) {
    case KeyKind::EcP256:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
    case KeyKind::Rsa2048:
      // The bit count is a variadic argument that OpenSSL reads as size_t; a plain int would not
      // match.
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
      break;
    case KeyKind::Rsa512:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(512));
      break;
  }
  Check(key != nullptr, "EVP_PKEY_Q_keygen");
  return EVP_PKEY_Ptr(key);
}

TestCert MakeSelfSigned(const CertOptions& options) { return Build(options, nullptr, nullptr); }

TestCert Issue(const CertOptions& options, const TestCert& issuer) {
  return Build(options, issuer.cert.get(), issuer.key.get());
}

CertOptions CaOptions(const std::string& common_name) {
  CertOptions options;
  options.subject = Subject(common_name);
  options.is_ca = true;
  // Ten years of 365 days, so a CA outlasts the leaves it issues with the default thirty days.
  options.not_after = 3650L * 86400;
  return options;
}

std::string ToPem(const X509* cert) {
  BIO_Chain_Ptr bio(BIO_new(BIO_s_mem()));
  Check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
  return BioText(bio.get());
}

std::string ToDer(const X509* cert) {
  // A null pointer makes i2d_X509 allocate the buffer, which then has to be released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  Check(length > 0, "i2d_X509");
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

std::string KeyToPem(const EVP_PKEY* key) {
  BIO_Chain_Ptr bio(BIO_new(BIO_s_mem()));
  // Without a cipher the key is written unencrypted and no passphrase is asked for.
  Check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM_write_bio_PrivateKey");
  return BioText(bio.get());
}

void WritePem(const std::filesystem::path& path, const std::vector<const X509*>& certs) {
  std::string text;
  // The blocks keep the order of the vector, so a server's chain must be passed leaf first.
  for (const X509* cert : certs) text += ToPem(cert);
  WriteFile(path, text);
}

void WriteDer(const std::filesystem::path& path, const X509* cert) { WriteFile(path, ToDer(cert)); }

void WriteKeyPem(const std::filesystem::path& path, const EVP_PKEY* key) { WriteFile(path, KeyToPem(key)); }

// Members are initialised in the order of their declaration: root has to stay declared before
// intermediate, which is signed with its key.
TestPki::TestPki(const std::string& name)
    : root(MakeSelfSigned(CaOptions(name + " Root CA"))),
      intermediate(Issue(CaOptions(name + " Intermediate CA"), root)) {}

}  // namespace veltra::test
