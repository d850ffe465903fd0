/*
 * Runs the real master executable as a child process for tests. The constructor registers the
 * stations, builds the command line and tries leased loopback addresses until the child prints its
 * listening line or fails for a reason other than a taken address. TryStart is the step shared by
 * both ways of starting: the constructor calls it with a certificate freshly written for the
 * address, Restart with the address and certificate already in use. args_ has to stay free of
 * --listen, because TryStart adds that option itself.
 */
#include "tools/master/testing/master_process.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tools/master/control_socket.h"
#include "tools/master/station_registration.h"

namespace veltra::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kTestIterations = 1000;  // the cheapest hash the store takes
// Bounds the search, so that a machine where each address is taken ends it with the last attempt's
// error text.
constexpr int kAddressTries = 20;
constexpr const char* kListening = "veltra-master listening on ";

}  // namespace

std::string MasterExecutable() { return VELTRA_MASTER_EXECUTABLE; }

MasterProcess::MasterProcess(const std::filesystem::path& dir, const MasterSetup& setup)
    : pki_("Veltra Master Test"),
      cert_names_(setup.cert_names),
      root_(dir / "master"),
      control_path_(dir / "master.sock"),
      server_ca_file_(dir / "master-ca.pem") {
  std::filesystem::create_directories(root_);
  // Stations are registered before the child starts. A failure here returns with child_ still
  // null, so started() is false and failure_ names the station.
  for (const MasterStation& station : setup.stations) {
    const Status registered =
        RegisterStation(root_, station.number, station.password, kTestIterations);
    if (!registered.ok()) {
      failure_ = "cannot register station " + station.number + ": " + registered.reason();
      return;
    }
  }
  cert_file_ = dir / "master-cert.pem";
  key_file_ = dir / "master-key.pem";
  WritePem(server_ca_file_, {pki_.root.cert.get()});

  std::vector<std::string> args = {MasterExecutable(),
                                   "--root",
                                   root_.string(),
                                   "--cert",
                                   cert_file_.string(),
                                   "--key",
                                   key_file_.string(),
                                   "--control",
                                   control_path_.string()};
  if (setup.require_client_certificates) {
    WritePem(dir / "client-ca.pem", {pki_.root.cert.get(), pki_.intermediate.cert.get()});
    args.insert(args.end(), {"--client-ca", (dir / "client-ca.pem").string()});
  }
  args.insert(args.end(), setup.extra_args.begin(), setup.extra_args.end());
  args_ = args;
  // The lease keeps the address this master's own until it goes, so that a
  // restart finds it free; one taken by a program without a lease is passed.
  for (int i = 0; i < kAddressTries; ++i) {
    LoopbackLease lease = LoopbackLease::Take();
    if (!lease.held()) return;
    // By default the certificate names the address, so it is rewritten for each lease before the
    // child reads it.
    WriteServerCertificate(lease.host());
    const StartAttempt attempt = TryStart(args_, lease.host());
    // Only a taken address is worth another turn; any other failure would come back on the next
    // address too.
    if (attempt != StartAttempt::AddressTaken) {
      lease_ = std::move(lease);
      return;
    }
  }
}

void MasterProcess::WriteServerCertificate(const std::string& address) {
  // The station checks that the certificate names the address it dialled.
  CertOptions options;
  options.subject = Subject("veltra-master", "Veltra Test");
  options.subject_alt_name = cert_names_.empty() ? "IP:" + address : cert_names_;
  const TestCert server = pki_.Leaf(options);
  // The station's CA file holds the root alone, so the server has to send the intermediate for the
  // chain to be complete.
  WritePem(cert_file_, {server.cert.get(), pki_.intermediate.cert.get()});
  WriteKeyPem(key_file_, server.key.get());
}

bool MasterProcess::Restart() {
  Stop();
  // Cleared first, so that a failed restart does not leave started() true.
  listening_ = false;
  return TryStart(args_, address_) == StartAttempt::Listening;
}

MasterProcess::~MasterProcess() { Stop(); }

MasterProcess::StartAttempt MasterProcess::TryStart(const std::vector<std::string>& base_args, const std::string& address) {
  address_ = address;
  std::vector<std::string> args = base_args;
  args.insert(args.end(), {"--listen", address_});
  // A new ChildProcess object brings its own output, so the search below cannot match the
  // listening line of an earlier run.
  child_ = std::make_unique<ChildProcess>(args);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (child_->Stdout().find(kListening) != std::string::npos) {
      listening_ = true;
      return StartAttempt::Listening;
    }
    // A zero wait only asks whether the child has exited; its standard error then tells a taken
    // address from other failures.
    if (child_->Wait(0ms)) {
      failure_ = child_->Stderr();
      return failure_.find("Address already in use") != std::string::npos
                 ? StartAttempt::AddressTaken
                 : StartAttempt::Failed;
    }
    std::this_thread::sleep_for(10ms);
  }
  failure_ = "the master did not start listening in time";
  return StartAttempt::Failed;
}

std::string MasterProcess::Control(const std::string& line) const {
  // A master that cannot be reached answers with the reason, which no test
  // takes for an "ok".
  const Result<std::string> answer = SendControlCommand(control_path_.string(), line);
  return answer.ok() ? *answer : answer.reason();
}

// Returns nothing both when no child was ever made and when it has not exited 10 seconds after the
// signal.
std::optional<int> MasterProcess::Stop() {
  if (!child_) return std::nullopt;
  child_->Signal(SIGTERM);
  return child_->Wait(10s);
}

}  // namespace veltra::test
