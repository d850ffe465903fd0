/*
 * Builds the OpenSSL context that the master's connections share. MakeServerTlsContext applies the
 * settings in turn: protocol versions, certificate and key, the optional client CA, then session
 * and buffer modes. The first step that fails ends the work, and its message carries whatever
 * OpenSSL left in the calling thread's error queue. The smart pointer frees a half-built context
 * on each of those exits.
 */
#include "tools/master/server_tls.h"

#include <openssl/err.h>

namespace veltra {
namespace {

// OpenSSL ties resumable sessions to this context; a server that verifies client certificates
// needs one, or resumption fails. The terminating zero is left out when it is set, which gives 13
// bytes.
constexpr unsigned char kSessionIdContext[] = "veltra-master";

// The failure of an OpenSSL call, with what its error queue says.
Failure OpenSslFailure(const std::string& what) {
  std::string reason = what;
  const std::string details = TakeOpenSslErrors();
  if (!details.empty()) reason += ": " + details;
  return Failure{std::move(reason)};
}

Status SetVersions(SSL_CTX* ctx, const std::string& tls_max) {
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    return OpenSslFailure("cannot set the lowest TLS version");
  }
  int max_version = 0;  // the newest OpenSSL speaks
  if (tls_max == "1.2") {
    max_version = TLS1_2_VERSION;
  } else if (tls_max == "1.3") {
    max_version = TLS1_3_VERSION;
  } else if (!tls_max.empty()) {
    return Failure{"the highest TLS version must be 1.2 or 1.3, not " + tls_max};
  }
  if (SSL_CTX_set_max_proto_version(ctx, max_version) != 1) {
    return OpenSslFailure("cannot set the highest TLS version");
  }
  return {};
}

Status LoadServerCredential(SSL_CTX* ctx, const ServerTlsSettings& settings) {
  if (SSL_CTX_use_certificate_chain_file(ctx, settings.cert_file.c_str()) != 1) {
    return OpenSslFailure("cannot load the server certificate " + settings.cert_file);
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, settings.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return OpenSslFailure("cannot load the server key " + settings.key_file);
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    return OpenSslFailure("the server key does not belong to the certificate");
  }
  return {};
}

// The CA file is read twice for two uses: first into the store that verifies a client's chain,
// then as the list of names sent to the client so that it can choose a fitting certificate.
Status RequireClientCertificates(SSL_CTX* ctx, const std::string& ca_file) {
  if (SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) != 1) {
    return OpenSslFailure("cannot load the client CA file " + ca_file);
  }
  STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(ca_file.c_str());
  if (names == nullptr) return OpenSslFailure("no CA certificate in " + ca_file);
  SSL_CTX_set_client_CA_list(ctx, names);  // takes ownership
  // SSL_VERIFY_PEER alone would let a client through that sends no certificate; the second flag
  // makes that a failed handshake.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  return {};
}

}  // namespace

std::string TakeOpenSslErrors() {
  std::string text;
  // ERR_get_error removes the oldest entry and gives 0 once the queue is empty, so the text runs
  // from the first error to the last.
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

Result<SSL_CTX_Ptr> MakeServerTlsContext(const ServerTlsSettings& settings) {
  // Errors left by earlier calls on this thread would otherwise appear in this call's failure
  // message.
  ERR_clear_error();
  SSL_CTX_Ptr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return OpenSslFailure("cannot make a TLS context");
  if (Status set = SetVersions(ctx.get(), settings.tls_max); !set.ok()) return Failure{set.reason()};
  if (Status loaded = LoadServerCredential(ctx.get(), settings); !loaded.ok()) {
    return Failure{loaded.reason()};
  }
  if (!settings.client_ca_file.empty()) {
    if (Status required = RequireClientCertificates(ctx.get(), settings.client_ca_file);
        !required.ok()) {
      return Failure{required.reason()};
    }
  }
  if (SSL_CTX_set_session_id_context(ctx.get(), kSessionIdContext, sizeof kSessionIdContext - 1) !=
      1) {
    return OpenSslFailure("cannot set the TLS session id context");
  }
  // A write may report part of its data as sent, and a repeated write may pass the same bytes from
  // another address.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Without read-ahead every record costs two reads of the socket (its header,
  // then its body); with it one read takes whatever the socket holds, up to
  // the buffer, several records of a fast upload at a time.
  SSL_CTX_set_read_ahead(ctx.get(), 1);
  SSL_CTX_set_default_read_buffer_len(ctx.get(), 64 * 1024);
  return ctx;
}

}  // namespace veltra
