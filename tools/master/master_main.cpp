/*
 * Turns the command line into one action and an exit code. RunMaster parses and dispatches; of the
 * actions, Serve alone keeps running, until SIGINT or SIGTERM. Serve checks the log file, the root
 * folder, the cipher table and the TLS files before it listens anywhere, so a bad setting ends it
 * early with a reason. Control is the client side of the control socket that a serving master
 * opens, while AddStation works directly on the root folder.
 */
#include "tools/master/master_main.h"

#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "link/cipher_table.h"
#include "platform/clock.h"
#include "tools/master/line_logger.h"
#include "tools/master/control_socket.h"
#include "tools/master/master_log.h"
#include "tools/master/master_options.h"
#include "tools/master/master_root.h"
#include "tools/master/master_server.h"
#include "tools/master/server_tls.h"
#include "tools/master/station_registration.h"

namespace veltra {
namespace {

// 1 means that the action failed, 2 that the command line was not understood.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Returns the exit code so that a caller can report and leave in one statement. log is null where
// there is no log to write to.
int Fail(MasterLog* log, const std::string& message) {
  std::cerr << "veltra-master: " << message << "\n";
  if (log != nullptr) log->Line("cannot start: " + message);
  return kExitFailure;
}

// The signals that stop the master are taken by sigwait on the main thread
// only: blocked here, before any thread starts, every thread inherits the mask.
sigset_t BlockStopSignals() {
  // The same set is blocked here and later waited for in Serve; sigwait needs its signals blocked,
  // or they would take their default action.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a station gone mid-write is an error, not a death
  return set;
}

// The table of the file, or nothing (with the reason logged) when the file
// is missing or refused. LoadCipherTable itself falls back to the built-in
// table; a master told to use a file must not run with another table.
std::optional<CipherTable> LoadTable(const ServeOptions& options, MasterLog& log) {
  if (options.cipher_table_file.empty()) return DefaultCipherTable();
  std::error_code ec;
  // With an error_code, a path that cannot be examined yields false and is treated like a missing
  // file.
  if (!std::filesystem::is_regular_file(options.cipher_table_file, ec)) {
    log.Line("the cipher table " + options.cipher_table_file + " does not exist");
    return std::nullopt;
  }
  bool refused = false;
  // The fallback shows only in what LoadCipherTable logs, so any line it writes here counts as a
  // refusal.
  LineLogger table_log([&](std::string_view line) {
    refused = true;
    log.Line("cipher table: " + std::string(line));
  });
  const CipherTable table = LoadCipherTable(options.cipher_table_file, table_log);
  if (refused) return std::nullopt;
  return table;
}

std::string DataFlagsText(PacketFlags flags) {
  std::string text;
  // The order is fixed: PF_CHECKSUM | PF_COMPRESS gives "compress,checksum". No flag at all gives
  // "none", the word that --data-flags also takes.
  for (const auto& [bit, name] :
       {std::pair{PF_COMPRESS, "compress"}, std::pair{PF_ENCRYPT, "encrypt"},
        std::pair{PF_CHECKSUM, "checksum"}}) {
    if (flags.Has(bit)) text.append(text.empty() ? "" : ",").append(name);
  }
  return text.empty() ? "none" : text;
}

std::string Describe(const ServeOptions& o) {
  return "veltra-master listening on " + o.listen.ToString() + " (root " + o.root +
         ", newest client version " + std::to_string(o.newest_version) + ", logo " +
         (o.logo ? "on" : "off") + ", idle " + std::to_string(o.idle_seconds) + " s, TLS 1.2 to " +
         (o.tls_max.empty() ? "1.3" : o.tls_max) + ", client certificates " +
         (o.client_ca_file.empty() ? "not asked" : "required (CA " + o.client_ca_file + ")") +
         ", cipher table " + (o.cipher_table_file.empty() ? "built in" : o.cipher_table_file) +
         ", file data flags " + DataFlagsText(o.data_flags) + ", rate " +
         (o.rate == 0 ? "full speed" : std::to_string(o.rate) + " bytes/s") +
         (o.drop_after_bytes == 0
              ? ""
              : ", dropping after " + std::to_string(o.drop_after_bytes) + " bytes of file data") +
         (o.no_empty_chunk ? ", no empty last chunk" : "") + ")";
}

int Serve(const ServeOptions& options) {
  const sigset_t stop_signals = BlockStopSignals();
  OPENSSL_init_ssl(0, nullptr);
  MasterLog log;
  if (!options.log_file.empty() && !log.OpenFile(options.log_file)) {
    return Fail(nullptr,
                "cannot open the log file " + options.log_file + ": " + std::strerror(errno));
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(options.root, ec)) {
    return Fail(&log, "the root folder " + options.root + " does not exist");
  }
  SystemClock clock;
  // settings holds a pointer to this table, so it must outlive the server. It does, being declared
  // first and therefore destroyed last.
  const std::optional<CipherTable> table = LoadTable(options, log);
  if (!table) return Fail(&log, "the cipher table " + options.cipher_table_file + " is refused");

  Result<SSL_CTX_Ptr> ctx = MakeServerTlsContext(
      {options.cert_file, options.key_file, options.client_ca_file, options.tls_max});
  if (!ctx.ok()) return Fail(&log, ctx.reason());

  SessionSettings settings;
  settings.root = options.root;
  settings.newest_version = options.newest_version;
  settings.logo = options.logo;
  settings.idle_ms = options.idle_seconds * 1000;
  settings.cipher_table = &*table;
  settings.files.data_flags = options.data_flags;
  settings.files.rate = options.rate;
  settings.files.drop_after_bytes = options.drop_after_bytes;
  // The option is negative and the setting positive, hence the negation.
  settings.files.empty_last_chunk = !options.no_empty_chunk;
  MasterServer server(settings, std::move(*ctx), log, clock);
  MasterControlServer control(server, log);
  // The control socket first: it briefly narrows the umask, before any other
  // thread creates files.
  if (!options.control_path.empty()) {
    if (Status listening = control.Start(options.control_path); !listening.ok()) {
      return Fail(&log, listening.reason());
    }
  }
  if (Status listening = server.Start(options.listen); !listening.ok()) {
    // The control socket may already be taking commands that refer to server, so it is stopped
    // before the return destroys both.
    control.Stop();
    return Fail(&log, listening.reason());
  }
  // Logged only after Start has succeeded, so the line can be taken as the sign that the master is
  // listening.
  log.Line(Describe(options));
  if (!options.control_path.empty()) log.Line("control socket " + options.control_path);

  int signal_number = 0;
  // sigwait returns an error number, and 0 once a signal has been taken; on an error it is simply
  // called again.
  while (sigwait(&stop_signals, &signal_number) != 0) {
  }
  log.Log("stopping on %s", signal_number == SIGINT ? "SIGINT" : "SIGTERM");
  // Control stops first, so that no command reaches a server that is shutting down.
  control.Stop();
  server.Stop();
  log.Line("veltra-master stopped");
  return 0;
}

int AddStation(const AddStationOptions& options) {
  const std::optional<std::string> password = ReadPasswordFile(options.password_file);
  if (!password) return Fail(nullptr, "cannot read the password file " + options.password_file);
  OPENSSL_init_crypto(0, nullptr);
  if (Status registered = RegisterStation(options.root, options.station, *password,
                                          options.iterations);
      !registered.ok()) {
    return Fail(nullptr, registered.reason());
  }
  std::cout << "station " << options.station << " registered in " << options.root << "\n";
  return 0;
}

int Control(const ControlClientOptions& options) {
  const Result<std::string> answer = SendControlCommand(options.path, options.line);
  if (!answer.ok()) {
    std::cerr << "veltra-master: " << answer.reason() << "\n";
    return kExitFailure;
  }
  std::cout << *answer << "\n";
  // Exactly "ok" or a text starting with "ok " is success. "error station 4711 has no upload under
  // way" is printed to standard output as well, but the exit code is 1.
  return *answer == "ok" || answer->rfind("ok ", 0) == 0 ? 0 : kExitFailure;
}

}  // namespace

int RunMaster(const std::vector<std::string>& args) {
  const ParsedCommandLine parsed = ParseMasterCommandLine(args);
  if (!parsed.ok) {
    // After a mistake the usage goes to standard error with exit code 2; when asked for, it goes
    // to standard output with 0.
    std::cerr << "veltra-master: " << parsed.error << "\n\n" << MasterUsage();
    return kExitUsage;
  }
  switch (parsed.action) {
    case MasterAction::Help:
      std::cout << MasterUsage();
      return 0;
    case MasterAction::Version:
      std::cout << "veltra-master " << kVersionText << "\n";
      return 0;
    case MasterAction::Serve:
      return Serve(parsed.serve);
    case MasterAction::AddStation:
      return AddStation(parsed.add_station);
    case MasterAction::Control:
      return Control(parsed.control);
  }
  // Reached only if action holds a value outside the cases above.
  return kExitUsage;
}

}  // namespace veltra
