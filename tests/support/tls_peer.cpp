/*
 * Runs an openssl s_server child process as the far end of a TLS test. The constructor makes a key
 * and a certificate in the temporary folder, then takes loopback leases one after another until a
 * server comes up on one of them. Only then are the server, its host and the lease stored, so a
 * null server_ means that start-up failed, and the calls that forward to the server then do
 * nothing or report failure.
 */
#include "tests/support/tls_peer.h"

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace veltra::test {
namespace {

constexpr const char* kOpenSsl = "/usr/bin/openssl";
constexpr int kAttempts = 40;
constexpr auto kStartLimit = std::chrono::seconds(5);

}  // namespace

TlsPeer::TlsPeer(const std::vector<std::string>& extra_args) {
  if (!MakeCertificate()) return;
  // A host held by no other test may still be taken by a program that holds
  // no lease: the next one is tried.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    LoopbackLease lease = LoopbackLease::Take();
    if (!lease.held()) return;
    if (StartOn(lease.host(), extra_args)) {
      lease_ = std::move(lease);
      return;
    }
  }
}

bool TlsPeer::MakeCertificate() {
  // -nodes leaves the key unencrypted, so that s_server can load it without asking for a
  // passphrase.
  ChildProcess req({kOpenSsl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", (dir_ / "key.pem").string(), "-out", CertificatePath().string(), "-days",
                    "2", "-subj", "/CN=localhost"});
  // An empty result never equals 0, so running out of time fails just as a bad exit status does.
  return req.Wait(std::chrono::seconds(20)) == 0;
}

// True once the server accepts on the host; false when it could not listen
// there (the address is taken) or did not come up.
bool TlsPeer::StartOn(const std::string& host, const std::vector<std::string>& extra_args) {
  std::vector<std::string> argv = {kOpenSsl, "s_server", "-accept", host + ":" + std::to_string(kPeerPort),
                                   "-cert", CertificatePath().string(), "-key", (dir_ / "key.pem").string(),
                                   "-naccept", "1"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  ChildOptions options;
  options.stdin_text = "";
  // Held locally until it accepts: started() must not become true for a server that failed.
  auto server = std::make_unique<ChildProcess>(argv, options);
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (server->Stdout().find("ACCEPT") != std::string::npos) {
      server_ = std::move(server);
      host_ = host;
      return true;
    }
    // A limit of zero makes this a poll. A child that has already ended, whatever its status,
    // gives up this host at once instead of using up kStartLimit.
    if (server->Wait(std::chrono::milliseconds(0))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

sockaddr_in TlsPeer::Address() const {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPeerPort);
  inet_pton(AF_INET, host_.c_str(), &address.sin_addr);
  return address;
}

void TlsPeer::Send(const std::string& text) {
  if (server_) server_->WriteStdin(text);
}

bool TlsPeer::WaitForReceived(const std::string& text, std::chrono::milliseconds limit) {
  return server_ && server_->WaitForOutput(text, limit);
}

void TlsPeer::CloseInput() {
  if (server_) server_->CloseStdin();
}

void TlsPeer::Kill() {
  if (server_) server_->Signal(SIGKILL);
}

std::optional<int> TlsPeer::Wait(std::chrono::milliseconds limit) {
  if (!server_) return std::nullopt;
  return server_->Wait(limit);
}

}  // namespace veltra::test
