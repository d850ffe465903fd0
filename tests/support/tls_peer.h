#pragma once
// A real TLS server for tests: `openssl s_server` on a free 127.0.0.N:7011,
// with a self-signed certificate made for it, serving one connection. What it
// receives appears on its standard output; what the test writes to it is
// sent to the client.
//
// s_server reads lines that begin with certain letters (Q, q, r, R, K, k, c,
// P, S) as commands: text sent through Send should start with other bytes.

#include <netinet/in.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/loopback_lease.h"
#include "tests/support/temp_dir.h"

namespace veltra::test {

inline constexpr uint16_t kPeerPort = 7011;

class TlsPeer {
 public:
  // Starts the server and waits until it accepts; started() tells whether it
  // does. extra_args are added to the s_server command line.
  explicit TlsPeer(const std::vector<std::string>& extra_args = {});
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  bool started() const { return server_ != nullptr; }
  const std::string& host() const { return host_; }
  sockaddr_in Address() const;
  // The server's certificate in PEM, for a client that verifies it.
  std::filesystem::path CertificatePath() const { return dir_ / "cert.pem"; }

  // Sends to the client (blocking while the server does not take it).
  void Send(const std::string& text);
  // Waits until the server has received (printed) the text.
  bool WaitForReceived(const std::string& text, std::chrono::milliseconds limit);
  // End of the server's input: it closes the connection (a plain TCP close).
  void CloseInput();
  // Ends the server at once.
  void Kill();
  std::optional<int> Wait(std::chrono::milliseconds limit);
  ChildProcess* process() { return server_.get(); }

 private:
  bool MakeCertificate();
  bool StartOn(const std::string& host, const std::vector<std::string>& extra_args);

  TempDir dir_;
  LoopbackLease lease_;  // outlives the server
  std::string host_;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace veltra::test
