#pragma once
// Certificates made by the tests themselves: CAs, intermediates and leaf
// certificates (valid, expired, not yet valid, with UTF-8 names), their keys,
// and files of them in PEM or DER. Every key is made fresh; none is stored.
// Failures throw std::runtime_error, which fails the test that asked.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tls/openssl_ptr.h"

namespace veltra::test {

enum class KeyKind {
  EcP256,   // quick to make: the default
  Rsa2048,  // the kind a token holds
  Rsa512,   // too weak for any OpenSSL security level above 0
};

struct CertOptions {
  // Subject entries in order, as (short name or dotted OID, UTF-8 value).
  std::vector<std::pair<std::string, std::string>> subject;
  bool is_ca = false;
  // Validity, in seconds from now.
  int64_t not_before = -3600;
  int64_t not_after = 30 * 86400;
  KeyKind key = KeyKind::EcP256;
  // The keyUsage extension of a leaf, in OpenSSL's configuration syntax;
  // empty: the leaf has none.
  std::string key_usage = "critical,digitalSignature,keyEncipherment";
  // The subjectAltName extension of a leaf in OpenSSL's configuration syntax
  // ("IP:127.0.0.5,DNS:master.test"); empty: the leaf has none.
  std::string subject_alt_name{};
};

// Subject /C=CN[/O=organisation]/CN=common_name.
std::vector<std::pair<std::string, std::string>> Subject(const std::string& common_name,
                                                         const std::string& organisation = "");

struct TestCert {
  X509_Ptr cert;
  EVP_PKEY_Ptr key;
};

EVP_PKEY_Ptr MakeKey(KeyKind kind);
// A self-signed certificate; a root CA when options.is_ca.
TestCert MakeSelfSigned(const CertOptions& options);
// A certificate signed by the issuer's key, named after its subject.
TestCert Issue(const CertOptions& options, const TestCert& issuer);

// The CA options for Issue and MakeSelfSigned.
CertOptions CaOptions(const std::string& common_name);

std::string ToPem(const X509* cert);
std::string ToDer(const X509* cert);
std::string KeyToPem(const EVP_PKEY* key);

// Writes the certificates, one after the other, as PEM.
void WritePem(const std::filesystem::path& path, const std::vector<const X509*>& certs);
void WriteDer(const std::filesystem::path& path, const X509* cert);
void WriteKeyPem(const std::filesystem::path& path, const EVP_PKEY* key);

// A root CA, an intermediate CA under it, and leaves under the intermediate.
struct TestPki {
  explicit TestPki(const std::string& name = "Veltra Test");
  // A leaf signed by the intermediate.
  TestCert Leaf(CertOptions options) const { return Issue(options, intermediate); }

  TestCert root;
  TestCert intermediate;
};

}  // namespace veltra::test
