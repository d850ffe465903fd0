#include "tools/master/server_tls.h"

#include <openssl/err.h>

namespace veltra {
namespace {

constexpr unsigned char kSessionIdContext[] = "veltra-master";

bool Fail(std::string& error, const std::string& what) {
  error = what;
  const std::string details = TakeOpenSslErrors();
  if (!details.empty()) error += ": " + details;
  return false;
}

bool SetVersions(SSL_CTX* ctx, const std::string& tls_max, std::string& error) {
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    return Fail(error, "cannot set the lowest TLS version");
  }
  int max_version = 0;  // the newest OpenSSL speaks
  if (tls_max == "1.2") {
    max_version = TLS1_2_VERSION;
  } else if (tls_max == "1.3") {
    max_version = TLS1_3_VERSION;
  } else if (!tls_max.empty()) {
    error = "the highest TLS version must be 1.2 or 1.3, not " + tls_max;
    return false;
  }
  if (SSL_CTX_set_max_proto_version(ctx, max_version) != 1) {
    return Fail(error, "cannot set the highest TLS version");
  }
  return true;
}

bool LoadServerCredential(SSL_CTX* ctx, const ServerTlsSettings& settings, std::string& error) {
  if (SSL_CTX_use_certificate_chain_file(ctx, settings.cert_file.c_str()) != 1) {
    return Fail(error, "cannot load the server certificate " + settings.cert_file);
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, settings.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return Fail(error, "cannot load the server key " + settings.key_file);
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    return Fail(error, "the server key does not belong to the certificate");
  }
  return true;
}

bool RequireClientCertificates(SSL_CTX* ctx, const std::string& ca_file, std::string& error) {
  if (SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) != 1) {
    return Fail(error, "cannot load the client CA file " + ca_file);
  }
  STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(ca_file.c_str());
  if (names == nullptr) return Fail(error, "no CA certificate in " + ca_file);
  SSL_CTX_set_client_CA_list(ctx, names);  // takes ownership
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  return true;
}

}  // namespace

std::string TakeOpenSslErrors() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

SSL_CTX_Ptr MakeServerTlsContext(const ServerTlsSettings& settings, std::string& error) {
  ERR_clear_error();
  SSL_CTX_Ptr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) {
    Fail(error, "cannot make a TLS context");
    return {};
  }
  if (!SetVersions(ctx.get(), settings.tls_max, error)) return {};
  if (!LoadServerCredential(ctx.get(), settings, error)) return {};
  if (!settings.client_ca_file.empty() &&
      !RequireClientCertificates(ctx.get(), settings.client_ca_file, error)) {
    return {};
  }
  SSL_CTX_set_session_id_context(ctx.get(), kSessionIdContext, sizeof kSessionIdContext - 1);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return ctx;
}

}  // namespace veltra
