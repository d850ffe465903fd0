#pragma once
// The master's TLS server context: its certificate and key, TLS 1.2 and up
// (capped at 1.2 when asked), and, with a client CA, the demand for a client
// certificate that the CA has signed.

#include <string>

#include "tls/openssl_ptr.h"
#include "tools/master/status.h"

namespace veltra {

struct ServerTlsSettings {
  std::string cert_file;       // PEM: the server's certificate, then any intermediates
  std::string key_file;        // PEM: its private key
  std::string client_ca_file;  // PEM CA certificates; empty: no client certificate asked
  std::string tls_max;         // "" (no cap), "1.2" or "1.3"
};

Result<SSL_CTX_Ptr> MakeServerTlsContext(const ServerTlsSettings& settings);

// Drains the calling thread's OpenSSL error queue into one line ("" when it
// is empty).
std::string TakeOpenSslErrors();

}  // namespace veltra
