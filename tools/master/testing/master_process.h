#pragma once
// A real veltra-master for a test, started in a folder of the test's own: a
// root with the stations registered, a server certificate from a fresh test
// PKI, a control socket, and a free 127.0.0.N:7011 to listen on (another N is
// tried when the address is taken). Stopped (SIGTERM) when the object goes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/loopback_lease.h"
#include "tests/support/test_pki.h"

namespace veltra::test {

struct MasterStation {
  std::string number;
  std::string password;  // UTF-8
};

struct MasterSetup {
  std::vector<MasterStation> stations;
  // Require client certificates signed by the test PKI (client_ca_file()).
  bool require_client_certificates = false;
  // More options for the master: "--idle-seconds", "1", "--logo", ...
  std::vector<std::string> extra_args;
  // The subjectAltName of the server's certificate, in OpenSSL's
  // configuration syntax; empty: "IP:" and the address it listens on.
  std::string cert_names{};
};

// The executable the build made.
std::string MasterExecutable();

class MasterProcess {
 public:
  // dir must exist; the master's files go below it. Check started().
  MasterProcess(const std::filesystem::path& dir, const MasterSetup& setup);
  ~MasterProcess();
  MasterProcess(const MasterProcess&) = delete;
  MasterProcess& operator=(const MasterProcess&) = delete;

  bool started() const { return child_ != nullptr && listening_; }
  // Why it did not start (its standard error), when it did not.
  const std::string& failure() const { return failure_; }

  const std::string& address() const { return address_; }  // "127.0.0.N"
  uint16_t port() const { return 7011; }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& control_path() const { return control_path_; }
  // PEM of the CA that the server's certificate chains to: a station's ca.cer.
  const std::filesystem::path& server_ca_file() const { return server_ca_file_; }
  // The PKI that signs server and client certificates.
  const TestPki& pki() const { return pki_; }

  // Sends one control command; the master's answer line, or the reason it
  // could not be reached.
  std::string Control(const std::string& line) const;
  // Stops the master with SIGTERM; its exit status (nothing on time-out).
  std::optional<int> Stop();
  // Stops the master and starts it again on the same address with the same
  // certificate and root; true when it listens again.
  bool Restart();

  ChildProcess& process() { return *child_; }

 private:
  enum class StartAttempt { Listening, AddressTaken, Failed };
  void WriteServerCertificate(const std::string& address);
  [[nodiscard]] StartAttempt TryStart(const std::vector<std::string>& args,
                                      const std::string& address);

  TestPki pki_;
  std::string cert_names_;
  std::filesystem::path cert_file_;
  std::filesystem::path key_file_;
  std::filesystem::path root_;
  std::filesystem::path control_path_;
  std::filesystem::path server_ca_file_;
  LoopbackLease lease_;  // the address's, held while this object lives
  std::string address_;
  std::vector<std::string> args_;  // the command line without --listen
  std::unique_ptr<ChildProcess> child_;
  bool listening_ = false;
  std::string failure_;
};

}  // namespace veltra::test
