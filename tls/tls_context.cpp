#include "tls/tls_context.h"

#include <openssl/err.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "tls/ex_data_slot.h"
#include "tls/server_identity.h"
#include "tls/trust_file.h"
#include "tls/x509_text.h"
#include "log/outside_text.h"

namespace veltra {
namespace {


// The context's link to the log of its verify callback.
using ContextLog = ExDataSlot<SSL_CTX, Logger, ExDataLink::Borrowed>;

const SSL* SslOf(X509_STORE_CTX* store_ctx) {
  return static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store_ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
}

Logger* LogOf(X509_STORE_CTX* store_ctx) {
  const SSL* ssl = SslOf(store_ctx);
  if (ssl == nullptr) return nullptr;
  return ContextLog::Get(SSL_get_SSL_CTX(ssl));
}

std::optional<int> ProtocolVersion(std::string_view setting) {
  if (setting == "1.0") return TLS1_VERSION;
  if (setting == "1.1") return TLS1_1_VERSION;
  if (setting == "1.2") return TLS1_2_VERSION;
  if (setting == "1.3") return TLS1_3_VERSION;
  return std::nullopt;
}

void SetMinimumVersion(SSL_CTX* ctx, const std::string& setting, Logger& log) {
  std::optional<int> version = ProtocolVersion(setting);
  if (!version) {
    log.Log("TlsMinVersion的值'%s'无效，使用1.2", Escaped(setting).c_str());
    version = TLS1_2_VERSION;
  }
  SSL_CTX_set_min_proto_version(ctx, *version);
  // TLS 1.0 and 1.1 sign their handshakes with SHA-1 and MD5, which every
  // security level above 0 forbids; without this the setting would not work.
  if (*version < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx, 0);
}

bool UseCredential(SSL_CTX* ctx, const TlsCredential& cred, Logger& log) {
  if (cred.certificate && SSL_CTX_use_certificate(ctx, cred.certificate.get()) != 1) {
    log.Log("SSL_CTX_use_certificate failed!\n");
    return false;
  }
  if (cred.private_key && SSL_CTX_use_PrivateKey(ctx, cred.private_key.get()) != 1) {
    log.Log("SSL_CTX_use_PrivateKey failed!\n");
    return false;
  }
  if (cred.certificate) {
    log.Log("小站使用证书：'%s'", Escaped(SubjectName(cred.certificate.get())).c_str());
  } else {
    log.Log("小站使用软加密");
  }
  return true;
}

// The client's own signatures (not those it accepts from the server).
constexpr const char* kPkcs1ClientSignatures = "RSA+SHA256:RSA+SHA384:RSA+SHA512";

// A key that cannot sign PSS: PKCS#1 signatures, which only TLS 1.2 (and
// older) allows for the client's certificate. A minimum of TLS 1.3 leaves no
// version it can sign in, and the line says so rather than quietly giving way.
bool RestrictToPkcs1(SSL_CTX* ctx, Logger& log) {
  if (SSL_CTX_set1_client_sigalgs_list(ctx, kPkcs1ClientSignatures) != 1) {
    log.Log("SSL_CTX_set1_client_sigalgs_list failed!\n");
    return false;
  }
  if (SSL_CTX_get_min_proto_version(ctx) >= TLS1_3_VERSION) {
    log.Log("EKey不支持PSS签名，而TlsMinVersion要求TLS 1.3，服务器要求证书时连接将失败");
    return true;
  }
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  log.Log("EKey不支持PSS签名，与服务器的连接使用TLS 1.2和PKCS#1签名");
  return true;
}

// ca.cer beside the executable when it loads as PEM; else the built-in CA.
// Neither choice is logged.
void InstallTrustStore(SSL_CTX* ctx, const TlsSettings& settings, Logger& log) {
  const std::string path = (std::filesystem::path(settings.exe_dir) / kTrustFileName).string();
  if (LoadTrustFile(SSL_CTX_get_cert_store(ctx), path)) return;
  ERR_clear_error();
  X509_STORE_Ptr builtin = CaStoreFromDer(settings.builtin_ca_der, log);
  // The context takes over the store's reference.
  if (builtin) SSL_CTX_set_cert_store(ctx, builtin.release());
  ERR_clear_error();
}

// A chain that verified still has to name the server the station meant to
// reach; the leaf is the last certificate the callback sees.
bool CheckLeafIdentity(X509_STORE_CTX* store_ctx) {
  if (X509_STORE_CTX_get_error_depth(store_ctx) != 0) return true;
  Logger* log = LogOf(store_ctx);
  if (log == nullptr) return false;
  if (CheckServerIdentity(SslOf(store_ctx), X509_STORE_CTX_get_current_cert(store_ctx), *log)) return true;
  X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_HOSTNAME_MISMATCH);
  return false;
}

void LogChain(X509_STORE_CTX* store_ctx, Logger& log) {
  const STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store_ctx);
  const int count = chain == nullptr ? 0 : sk_X509_num(chain);
  if (count == 0) {
    log.Log("服务器没有提供证书");
    return;
  }
  log.Log("以下为服务器提供的证书信息：");
  const int failing_depth = X509_STORE_CTX_get_error_depth(store_ctx);
  for (int i = 0; i < count; ++i) {
    const char marker = i == failing_depth ? '*' : ' ';
    const char* label = i == 0 ? "主题名" : "签名者";
    log.Log("   %c%s：%s", marker, label, Escaped(SubjectName(sk_X509_value(chain, i))).c_str());
  }
}

void LogVerifyError(X509_STORE_CTX* store_ctx, Logger& log) {
  const int error = X509_STORE_CTX_get_error(store_ctx);
  const long number = error;
  const char* text = X509_verify_cert_error_string(number);
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      log.Log("找不到服务器证书签发者的证书，验证服务器证书失败（%ld, %s）", number, text);
      break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
      log.Log("服务器证书的有效期未到，证书无效（%ld, %s）", number, text);
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      log.Log("服务器证书超出有效期，证书无效（%ld, %s）", number, text);
      break;
    default:
      log.Log("服务器证书验证失败，X509_STORE_CTX_get_error=%ld, %s", number, text);
      break;
  }
}

}  // namespace

bool InitOpenSsl(bool clean_up_at_exit) {
  uint64_t options = OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS;
  if (!clean_up_at_exit) options |= OPENSSL_INIT_NO_ATEXIT;
  return OPENSSL_init_ssl(options, nullptr) == 1;
}

SSL_CTX_Ptr InitTlsContext(const TlsCredential& cred, const TlsSettings& settings, Logger& log) {
  SSL_CTX_Ptr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx || !ContextLog::Set(ctx.get(), &log)) {
    log.Log("创建SSL_CTX失败");
    return SSL_CTX_Ptr();
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, VerifyServerCertificate);
  SSL_CTX_set_options(ctx.get(), SSL_OP_ALL);
  SetMinimumVersion(ctx.get(), settings.min_version, log);
  if (!UseCredential(ctx.get(), cred, log)) return SSL_CTX_Ptr();
  if (cred.pkcs1_only && cred.private_key && !RestrictToPkcs1(ctx.get(), log)) return SSL_CTX_Ptr();
  InstallTrustStore(ctx.get(), settings, log);
  return ctx;
}

int VerifyServerCertificate(int preverify_ok, X509_STORE_CTX* store_ctx) {
  if (preverify_ok != 0) return CheckLeafIdentity(store_ctx) ? preverify_ok : 0;
  if (Logger* log = LogOf(store_ctx)) {
    LogChain(store_ctx, *log);
    LogVerifyError(store_ctx, *log);
  }
  return 0;
}

void LogServerCertificate(const SSL* ssl, Logger& log) {
  if (ssl == nullptr) return;
  const X509_Ptr peer(SSL_get1_peer_certificate(ssl));
  if (peer) {
    log.Log("服务器证书：'%s'", Escaped(SubjectName(peer.get())).c_str());
  } else {
    log.Log("服务器没有提供证书");
  }
}

std::string ExecutableDir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::string();
  return exe.parent_path().string();
}

}  // namespace veltra
