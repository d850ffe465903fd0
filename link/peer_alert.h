#pragma once
// The TLS alert a master ended the connection with, read from the thread's
// OpenSSL error queue (where the library notes a received fatal alert), and
// the station's line for it. With TLS 1.3 a master that refuses the
// station's certificate says so only after the handshake, in such an alert.

#include <optional>
#include <string>

namespace veltra {

// The alert's code (RFC 8446 section 6), when the error queue holds a
// received one. Leaves the queue as it is.
[[nodiscard]] std::optional<int> ReceivedAlertInErrorQueue();

// The log line for an alert that concerns the station's certificate (the
// master refused it, or asked for one the station does not have); nullopt
// for any other alert.
[[nodiscard]] std::optional<std::string> CertificateAlertLine(int alert);

}  // namespace veltra
