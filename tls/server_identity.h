#pragma once
// Whether the certificate a server presents is the master's: a chain from a
// trusted CA only says that the CA issued it, so any other holder of a
// certificate from that CA (another station, a test server) could otherwise
// pose as the master and be handed the system password.
//
// By default the address the station dialled must be one of the
// certificate's subjectAltName IP entries or, when it has none, its CN. A
// configured name (MasterCertName) is matched against the DNS entries (or,
// without any, the CN) instead. The check can be switched off
// (MasterCertCheck=0); the link then warns at every connection.

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

#include "log/logger.h"

namespace veltra {

struct ServerIdentity {
  bool check = true;
  // Empty: match the dialled address.
  std::string name;
  in_addr dialled{};
};

// Links the identity the connection's server must prove to its SSL object,
// before the handshake; the identity must outlive the handshake. False when
// it cannot be linked.
[[nodiscard]] bool ExpectServerIdentity(SSL* ssl, ServerIdentity* identity);

// The dialled address is an IP entry of the subjectAltName, or the CN when
// the certificate has no IP entry.
[[nodiscard]] bool CertificateMatchesAddress(X509* cert, in_addr address);
// The name matches a DNS entry of the subjectAltName (wildcards only as a
// whole left-most label), or the CN when there is no DNS entry.
[[nodiscard]] bool CertificateMatchesName(X509* cert, const std::string& name);
// What the certificate names, for the log: "IP:..., DNS:..., CN=...";
// control characters escaped, since the text comes from the server.
std::string CertificateNames(X509* cert);

// For the verify callback, at the leaf of a chain that verified: true when
// the server is the one expected of the SSL object (or the check is off).
// A mismatch, or an SSL object with no identity linked, is logged and false.
[[nodiscard]] bool CheckServerIdentity(const SSL* ssl, X509* leaf, Logger& log);

}  // namespace veltra
