#pragma once
// The CA file (ca.cer): PEM certificates, and any CRLs beside them, read only
// from a plain file and never waited on, as every file of the station's
// folders.

#include <openssl/x509.h>

#include <string>
#include <string_view>

namespace veltra {

// The CA file's name in the folder whose CA file the station trusts.
inline constexpr const char* kTrustFileName = "ca.cer";

// Adds the certificates and CRLs of the file at path to store. False, with
// the store unchanged, when the file is missing, is not a plain file, cannot
// be read or holds no PEM certificate.
[[nodiscard]] bool LoadTrustFile(X509_STORE* store, const std::string& path);

// Whether the file at path would load: a plain file with at least one PEM
// certificate.
[[nodiscard]] bool HoldsPemCertificate(const std::string& path);
// Whether text already read holds at least one PEM certificate.
[[nodiscard]] bool PemHoldsCertificate(std::string_view pem);

}  // namespace veltra
