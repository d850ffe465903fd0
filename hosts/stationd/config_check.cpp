#include "hosts/stationd/config_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "config/config_file.h"
#include "config/ini_file.h"
#include "config/server_address.h"
#include "credentials/scripted_credential_dialogs.h"
#include "hosts/stationd/install_root.h"
#include "link/cipher_table.h"
#include "platform/secret_file.h"
#include "station/installation_trust.h"
#include "station/station.h"
#include "tls/builtin_ca.h"
#include "tls/tls_context.h"
#include "tls/trust_file.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;

// Collects what a reader would have logged.
class NoteLogger final : public Logger {
 public:
  // Copies the view into an owned string, as the caller's text need not outlive the call.
  void Write(LogScope /*scope*/, std::string_view message) override { notes.emplace_back(message); }
  std::vector<std::string> notes;
};

class Problems {
 public:
  void Fatal(StartStep step, std::string text) { list.push_back({true, step, std::move(text)}); }
  void Warn(StartStep step, std::string text) { list.push_back({false, step, std::move(text)}); }
  std::vector<ConfigProblem> list;
};

// Where the station's relative paths lead: from the working folder once
// ROOT/bin has been entered, or, when it cannot be, from where ROOT/bin would
// be.
class StationPlaces {
 public:
  explicit StationPlaces(std::optional<fs::path> missing_bin) : missing_bin_(std::move(missing_bin)) {}

  std::string Of(const std::string& path) const {
    if (!missing_bin_ || fs::path(path).is_absolute()) return path;
    return (*missing_bin_ / path).lexically_normal().string();
  }

  // For the operator: absolute.
  std::string Shown(const std::string& path) const {
    std::error_code ec;
    const fs::path full = fs::absolute(Of(path), ec);
    return ec ? Of(path) : full.lexically_normal().string();
  }

 private:
  std::optional<fs::path> missing_bin_;
};

// How the station's log quotes a note of its own.
std::string Quoted(const std::string& note) { return "the station logs \"" + note + "\""; }

// Sets why only when it returns false. stat follows symbolic links, so a link to a regular file
// passes.
bool IsReadableFile(const std::string& path, std::string& why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return false;
  }
  if (::access(path.c_str(), R_OK) != 0) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}

bool IsWritableFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

void CheckFolder(std::string_view key, const std::string& folder, const StationPlaces& places, Problems& problems) {
  if (folder.empty()) {
    problems.Fatal(StartStep::Data, std::string(key) + " is empty");
    return;
  }
  const std::string path = places.Of(folder);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    problems.Fatal(StartStep::Data, std::string(key) + " folder " + places.Shown(folder) + " does not exist");
  } else if (!IsWritableFolder(path)) {
    problems.Fatal(StartStep::Data, std::string(key) + " folder " + places.Shown(folder) + " is not writable");
  }
}

std::string TrustFolder(const InstallPaths& paths) {
  return paths.trust_folder.empty() ? ExecutableDir() : paths.trust_folder;
}

void CheckTrust(const InstallPaths& paths, Problems& problems) {
  const std::string ca = (fs::path(TrustFolder(paths)) / kTrustFileName).string();
  if (HoldsPemCertificate(ca)) return;
  if (!BuiltinCaDer().empty()) {
    problems.Warn(StartStep::Connection, ca + " is missing or not PEM: the built-in CA is trusted instead");
    return;
  }
  problems.Fatal(StartStep::Connection,
                 "no CA: " + ca + " is missing or not PEM, and no CA is built in, so no master can be trusted");
}

// As the station refuses to start on them, before anything is read.
void CheckOwnership(const InstallPaths& paths, const StationPlaces& places, Problems& problems) {
  for (const UntrustedPath& untrusted : FindUntrustedPaths(places.Of(kConfigPath), TrustFolder(paths))) {
    std::string why;
    switch (untrusted.verdict.trust) {
      case PathTrust::OtherOwner:
        why = "is owned by user " + untrusted.verdict.who;
        break;
      case PathTrust::GroupWritable:
        why = "is writable by group " + untrusted.verdict.who;
        break;
      default:
        why = "is writable by anybody";
        break;
    }
    problems.Fatal(StartStep::Trust, untrusted.path + " " + why +
                                         ": another user could choose the master and the CA the password is sent to");
  }
}

void CheckServers(const StationSettings& conf, Problems& problems) {
  const ServerList servers = BuildServerList(conf);
  if (servers.empty()) {
    problems.Fatal(StartStep::Connection,
                   "no server: Protocol=" + std::to_string(conf.protocol) +
                       " names none (0 satellite, 1 ground, 2 ground then satellite, 3 satellite then ground)");
  }
  for (const ServerEntry& server : servers) {
    if (IsDottedIpv4(server.address)) continue;
    const char* key = server.is_ground != 0 ? "IPaddr" : "X25addr";
    const char* line = server.is_ground != 0 ? "ground" : "satellite";
    problems.Fatal(StartStep::Connection, std::string(key) + ", the " + line + " server's address, is '" +
                                              server.address + "': not a dotted IPv4 address");
  }
}

// A missing file reads as every default, as the station reads it: the
// folders it would use are checked all the same.
void CheckConfiguration(const StationPlaces& places, Problems& problems) {
  const std::string path = places.Of(kConfigPath);
  const std::string shown = places.Shown(kConfigPath);
  std::string why;
  const bool readable = IsReadableFile(path, why);
  if (!readable) problems.Fatal(StartStep::Configuration, "no configuration: " + shown + ": " + why);
  ConfigReading reading = ReadConfig(readable ? IniFile::Load(LocalFileSystem(), path) : IniFile());
  for (const std::string& note : reading.notes) problems.Warn(StartStep::Configuration, shown + ": " + Quoted(note));
  const StationSettings& conf = reading.conf;
  if (readable && conf.station_no.empty()) {
    problems.Fatal(StartStep::Configuration, "not configured: IPNu, the station number, is empty in " + shown);
  }
  CheckServers(conf, problems);
  for (const SettingRow* row : DumpedRows()) {
    if (const auto* folder = std::get_if<FolderValue>(&row->value)) {
      CheckFolder(row->key, conf.*folder->member, places, problems);
    }
  }
}

// The station starts without its day log (its lines still reach standard
// output); it never makes the folder.
void CheckLogFolder(const StationPlaces& places, Problems& problems) {
  const std::string log = "../log";
  if (IsWritableFolder(places.Of(log))) return;
  problems.Warn(StartStep::Data,
                "the log folder " + places.Shown(log) + " is missing or not writable: the station keeps no day log");
}

void CheckCipherTable(const StationPlaces& places, Problems& problems) {
  const std::string path = places.Of(kCipherTableFile);
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  NoteLogger notes;
  static_cast<void>(LoadCipherTable(path, notes));
  // The loader logs only when it refuses the file.
  for (const std::string& note : notes.notes) {
    problems.Fatal(StartStep::Connection, places.Shown(kCipherTableFile) + " is refused: " + Quoted(note));
  }
}

// The station refuses a password or PIN file that group or others may access.
void CheckSecretFile(const std::string& kind, const std::string& path, bool fatal, StartStep step,
                     Problems& problems) {
  std::string why;
  std::string text;
  if (!IsReadableFile(path, why)) {
    text = "the " + kind + " file " + path + " cannot be read: " + why;
  } else if (IsOpenToOthers(path)) {
    text = "the " + kind + " file " + path + " is open to group or others: it must be mode 600 or 400";
  } else {
    return;
  }
  if (fatal) {
    problems.Fatal(step, text);
  } else {
    problems.Warn(step, text + " (not read with software encryption)");
  }
}

void CheckCredentials(const HostOptions& options, const StationPlaces& places, Problems& problems) {
  // Only a certificate's token asks for its PIN.
  const bool certificate = options.certificate && *options.certificate != kSoftwareEncryptionChoice;
  if (options.pin_file) {
    CheckSecretFile("PIN", places.Of(*options.pin_file), certificate, StartStep::Certificate, problems);
  }
  if (options.personal_store && !options.personal_store->empty()) {
    std::error_code ec;
    if (!fs::is_directory(places.Of(*options.personal_store), ec)) {
      problems.Warn(StartStep::Certificate,
                    "the certificate store " + *options.personal_store + " is not a folder: no certificate is read from it");
    }
  }
  std::string why;
  if (options.pkcs11_module && !options.pkcs11_module->empty() && !IsReadableFile(*options.pkcs11_module, why)) {
    problems.Warn(StartStep::Certificate, "the PKCS#11 module " + *options.pkcs11_module + " cannot be read (" + why +
                                              "): no token certificates");
  }
  if (options.password_file) {
    CheckSecretFile("password", places.Of(*options.password_file), true, StartStep::Password, problems);
  }
}

int FirstFailure(const std::vector<ConfigProblem>& problems) {
  std::optional<StartStep> first;
  for (const ConfigProblem& problem : problems) {
    if (problem.fatal && (!first || problem.step < *first)) first = problem.step;
  }
  return first ? ExitStatusOf(*first) : 0;
}

}  // namespace

int ExitStatusOf(StartStep step) {
  return step == StartStep::Configuration || step == StartStep::Password ? kExitCancelled : kExitStartupFailed;
}

ConfigCheck CheckInstallation(const HostOptions& options) {
  Problems problems;
  const InstallPaths paths = ResolveInstallPaths(options);
  std::optional<fs::path> missing_bin;
  if (std::string error; !EnterInstallRoot(options, error)) {
    problems.Fatal(StartStep::WorkingFolder, error + " (an instance's bin/ is an empty folder; init lays one out)");
    missing_bin = fs::path(paths.root) / "bin";
  }
  const StationPlaces places(missing_bin);
  CheckOwnership(paths, places, problems);
  CheckConfiguration(places, problems);
  CheckLogFolder(places, problems);
  CheckTrust(paths, problems);
  CheckCipherTable(places, problems);
  CheckCredentials(options, places, problems);
  ConfigCheck check;
  check.exit_status = FirstFailure(problems.list);
  check.problems = std::move(problems.list);
  return check;
}

}  // namespace veltra
