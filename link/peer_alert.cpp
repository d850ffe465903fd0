/*
 * Looks for a TLS alert from the master in the calling thread's OpenSSL error queue, only peeking
 * so that a later dump still shows the errors, and words a log line for alerts about the station's
 * certificate.
 */
#include "link/peer_alert.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "log/logger.h"

namespace veltra {
namespace {

// Received alerts are reported with the reason SSL_AD_REASON_OFFSET + code.
std::optional<int> AlertOf(unsigned long error) {
  if (error == 0 || ERR_GET_LIB(error) != ERR_LIB_SSL) return std::nullopt;
  const int reason = ERR_GET_REASON(error);
  // Reason 1042, for example, is alert 42.
  if (reason < SSL_AD_REASON_OFFSET || reason > SSL_AD_REASON_OFFSET + 255) return std::nullopt;
  return reason - SSL_AD_REASON_OFFSET;
}

}  // namespace

std::optional<int> ReceivedAlertInErrorQueue() {
  // Only the queue's oldest and newest entries are looked at, the oldest first.
  if (const auto alert = AlertOf(ERR_peek_error())) return alert;
  return AlertOf(ERR_peek_last_error());
}

std::optional<std::string> CertificateAlertLine(int alert) {
  switch (alert) {
    case TLS13_AD_CERTIFICATE_REQUIRED:
      return std::string("主站要求小站提供证书，小站没有可用的证书，连接被主站拒绝");
    case SSL_AD_BAD_CERTIFICATE:
    case SSL_AD_UNSUPPORTED_CERTIFICATE:
    case SSL_AD_CERTIFICATE_REVOKED:
    case SSL_AD_CERTIFICATE_EXPIRED:
    case SSL_AD_CERTIFICATE_UNKNOWN:
    case SSL_AD_UNKNOWN_CA:
    case SSL_AD_ACCESS_DENIED:
      return Format("主站拒绝了小站的证书（%s），连接被主站拒绝",
                    SSL_alert_desc_string_long(static_cast<int>(SSL3_AL_FATAL) << 8 | alert));
    default:
      return std::nullopt;
  }
}

}  // namespace veltra
