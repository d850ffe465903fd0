#pragma once
// Helpers shared by the credential tests: an event log whose lines the test
// reads back, a client-certificate handshake against openssl s_server, and
// the OpenSSL errors of the calling thread.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "log/event_log.h"
#include "text/gbk_text.h"
#include "tls/server_identity.h"
#include "credentials/key_store.h"
#include "tls/tls_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clock.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_peer.h"

namespace veltra::test {

// An event log writing under a temporary folder.
class LogFixture {
 public:
  // The day file's lines, decoded from GBK, without their time stamps.
  std::vector<std::string> Lines() { return capture_.FileLines(); }
  bool Logged(const std::string& line) {
    for (const std::string& l : Lines()) {
      if (l == line) return true;
    }
    return false;
  }

  LogCapture capture_;
  TempDir& dir_ = capture_.dir;
  ScriptedDialogs host_;
  TestClock& clock_ = capture_.clock;
  EventLog& log_ = capture_.log;
};

struct QueuedError {
  std::string library;
  std::string function;
  std::string reason;
  std::string data;
};

// Drains the calling thread's error queue.
inline std::vector<QueuedError> TakeErrors() {
  std::vector<QueuedError> errors;
  const char* function = nullptr;
  const char* data = nullptr;
  int flags = 0;
  while (const unsigned long code = ERR_get_error_all(nullptr, nullptr, &function, &data, &flags)) {
    const char* library = ERR_lib_error_string(code);
    const char* reason = ERR_reason_error_string(code);
    errors.push_back({library ? library : "", function ? function : "", reason ? reason : "",
                      (data != nullptr && (flags & ERR_TXT_STRING) != 0) ? data : ""});
  }
  return errors;
}

// A client certificate handshake against openssl s_server that requires one
// (-Verify) from the CA chain in ca_file, over a blocking socket.
struct ClientHandshake {
  bool connected = false;
  bool server_got_data = false;
  std::string server_output;
  std::string client_errors;
};

inline ClientHandshake HandshakeWithServer(const TlsCredential& credential, const std::filesystem::path& ca_file,
                                           const std::vector<std::string>& server_args, Logger& log,
                                           const std::filesystem::path& exe_dir) {
  ClientHandshake result;
  std::vector<std::string> args = {"-Verify", "1", "-CAfile", ca_file.string()};
  args.insert(args.end(), server_args.begin(), server_args.end());
  TlsPeer peer(args);
  if (!peer.started()) return result;
  // The client trusts the peer's own certificate.
  WriteFile(exe_dir / "ca.cer", ReadFile(peer.CertificatePath()));
  TlsSettings settings;
  settings.exe_dir = exe_dir.string();
  settings.builtin_ca_der = {};
  const SSL_CTX_Ptr ctx = InitTlsContext(credential, settings, log);
  if (!ctx) return result;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = peer.Address();
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return result;
  }
  const SSL_Ptr ssl(SSL_new(ctx.get()));
  // These handshakes are about the client's key; the server's name is not.
  ServerIdentity any_server{false, "", address.sin_addr};
  EXPECT_TRUE(ExpectServerIdentity(ssl.get(), &any_server));
  SSL_set_fd(ssl.get(), fd);
  result.connected = SSL_connect(ssl.get()) == 1;
  if (result.connected) {
    const std::string probe = "veltra client data\n";
    SSL_write(ssl.get(), probe.data(), static_cast<int>(probe.size()));
    result.server_got_data = peer.WaitForReceived("veltra client data", std::chrono::seconds(5));
  }
  char text[256];
  while (const unsigned long error = ERR_get_error()) {
    ERR_error_string_n(error, text, sizeof text);
    result.client_errors += text;
    result.client_errors += '\n';
  }
  SSL_shutdown(ssl.get());
  close(fd);
  peer.CloseInput();
  peer.Wait(std::chrono::seconds(5));
  result.server_output = peer.process()->Stdout() + peer.process()->Stderr();
  return result;
}

}  // namespace veltra::test
