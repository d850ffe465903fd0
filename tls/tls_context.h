#pragma once
// OpenSSL start-up, the station's client TLS context and the check of the
// master's certificate.
//
// The context is built once, at the first connection, and handed to the link;
// every reconnection reuses it. Whom the station trusts: the certificates of
// ca.cer (PEM, one or more) in the executable's folder, or, when that file
// cannot be loaded, the built-in CA certificate (tls/builtin_ca.h).
// The verify callback writes the server's chain and the reason of a refusal
// to the event log.

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <span>
#include <string>

#include "log/logger.h"
#include "tls/builtin_ca.h"
#include "tls/openssl_ptr.h"

namespace veltra {

// The station's client credential, chosen at start-up. Both empty in
// software-encryption mode (软加密): then only the server is authenticated.
struct TlsCredential {
  X509_Ptr certificate;
  EVP_PKEY_Ptr private_key;
  // The key signs only PKCS#1 v1.5 (a token without raw RSA): the context
  // then signs with PKCS#1 and speaks at most TLS 1.2, since TLS 1.3 allows
  // an RSA client certificate nothing but PSS.
  bool pkcs1_only = false;
};

struct TlsSettings {
  // The folder where ca.cer is looked for: the executable's (ExecutableDir).
  std::string exe_dir;
  // The lowest protocol version the link accepts: "1.2" (the default) or
  // "1.3"; "1.0" and "1.1" only for a master that speaks nothing newer. Those
  // two are broken protocols, and OpenSSL refuses them at its usual security
  // level, so choosing them also lowers the context's security level to 0
  // (which also admits weak keys and ciphers). Any other value is logged and
  // taken as "1.2".
  std::string min_version = "1.2";
  // The certificate trusted when ca.cer cannot be loaded, as DER; no bytes
  // mean no trust anchor at all.
  std::span<const unsigned char> builtin_ca_der = BuiltinCaDer();
};

// Starts OpenSSL with its error strings and registers the error libraries of
// the PKCS#11 wrapper. Called once, on the loop thread, before any
// certificate work. OpenSSL 3 tears itself down at process exit; with
// clean_up_at_exit false it is asked not to (which only takes effect when this
// is the process's first OpenSSL call), and the caller may call
// OPENSSL_cleanup. False when OpenSSL cannot be started.
[[nodiscard]] bool InitOpenSsl(bool clean_up_at_exit);

// Builds the client context: any protocol version from settings.min_version
// up (to TLS 1.2 for a PKCS#1-only credential), peer verification by VerifyServerCertificate, OpenSSL's
// interoperability work-arounds, the credential, the trust store. The log
// receives the lines of the build and, later, the verify callback's lines
// from the socket worker thread, so it must outlive the context. An empty
// handle when the context cannot be built (the reason is logged).
SSL_CTX_Ptr InitTlsContext(const TlsCredential& cred, const TlsSettings& settings, Logger& log);

// The verify callback of contexts made by InitTlsContext (it finds the log
// through the context). OpenSSL's verdict is kept; a refusal is logged
// with the chain built so far and the reason.
int VerifyServerCertificate(int preverify_ok, X509_STORE_CTX* store_ctx);

// After a connection is made: the line that names the server's certificate,
// or says that it gave none. Nothing for no TLS object (plain TCP).
void LogServerCertificate(const SSL* ssl, Logger& log);

// The folder of the running executable (of /proc/self/exe); empty when it
// cannot be found.
std::string ExecutableDir();

}  // namespace veltra
