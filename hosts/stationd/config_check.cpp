#include "hosts/stationd/config_check.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "config/config_file.h"
#include "config/ini_file.h"
#include "link/cipher_table.h"
#include "platform/secret_file.h"
#include "station/installation_trust.h"
#include "tls/builtin_ca.h"
#include "tls/tls_context.h"
#include "tls/trust_file.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;

// Collects what a reader would have logged.
class NoteLogger final : public Logger {
 public:
  void Write(LogScope /*scope*/, std::string_view message) override { notes.emplace_back(message); }
  std::vector<std::string> notes;
};

class Problems {
 public:
  void Fatal(std::string text) { list.push_back({true, std::move(text)}); }
  void Warn(std::string text) { list.push_back({false, std::move(text)}); }
  std::vector<ConfigProblem> list;
};

std::string Absolute(const std::string& path) {
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  return ec ? path : full.lexically_normal().string();
}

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

void CheckFolder(std::string_view key, const std::string& folder, Problems& problems) {
  if (folder.empty()) {
    problems.Fatal(std::string(key) + " is empty");
    return;
  }
  const std::string shown = Absolute(folder);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    problems.Fatal(std::string(key) + " folder " + shown + " does not exist");
  } else if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    problems.Fatal(std::string(key) + " folder " + shown + " is not writable");
  }
}

void CheckTrust(const InstallPaths& paths, Problems& problems) {
  const std::string folder = paths.trust_folder.empty() ? ExecutableDir() : paths.trust_folder;
  const std::string ca = (fs::path(folder) / kTrustFileName).string();
  if (HoldsPemCertificate(ca)) return;
  if (!BuiltinCaDer().empty()) {
    problems.Warn(ca + " is missing or not PEM: the built-in CA is trusted instead");
    return;
  }
  problems.Fatal("no CA: " + ca + " is missing or not PEM, and no CA is built in, so no master can be trusted");
}

// As the station refuses to start on them, before anything is read.
void CheckOwnership(const InstallPaths& paths, Problems& problems) {
  const std::string folder = paths.trust_folder.empty() ? ExecutableDir() : paths.trust_folder;
  for (const UntrustedPath& untrusted : FindUntrustedPaths(kConfigPath, folder)) {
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
    problems.Fatal(untrusted.path + " " + why +
                   ": another user could choose the master and the CA the password is sent to");
  }
}

void CheckConfiguration(Problems& problems) {
  std::string why;
  if (!IsReadableFile(kConfigPath, why)) {
    problems.Fatal("no configuration: " + Absolute(kConfigPath) + ": " + why);
    return;
  }
  ConfigReading reading = ReadConfig(IniFile::Load(LocalFileSystem(), kConfigPath));
  for (const std::string& note : reading.notes) problems.Warn(note);
  const StationSettings& conf = reading.conf;
  if (conf.station_no.empty()) problems.Fatal("not configured: IPNu is empty in " + Absolute(kConfigPath));
  const ServerList servers = BuildServerList(conf);
  if (servers.empty()) problems.Fatal("no server: Protocol=" + std::to_string(conf.protocol) + " names none");
  for (const ServerEntry& server : servers) {
    in_addr address{};
    if (inet_pton(AF_INET, server.address.c_str(), &address) != 1) {
      problems.Fatal("the " + server.line_name + " server address '" + server.address + "' is not a dotted IPv4 address");
    }
  }
  for (const SettingRow* row : DumpedRows()) {
    if (const auto* folder = std::get_if<FolderValue>(&row->value)) {
      CheckFolder(row->key, conf.*folder->member, problems);
    }
  }
}

void CheckLogFolder(Problems& problems) {
  const std::string log = "../log";
  struct stat st {};
  if (::stat(log.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode) || ::access(log.c_str(), W_OK | X_OK) != 0) {
      problems.Fatal("the log folder " + Absolute(log) + " is not a writable folder");
    }
  } else if (::access("..", W_OK | X_OK) != 0) {
    problems.Fatal("the log folder " + Absolute(log) + " is missing and cannot be made");
  }
}

void CheckCipherTable(Problems& problems) {
  std::error_code ec;
  if (!fs::exists(kCipherTableFile, ec)) return;
  NoteLogger notes;
  static_cast<void>(LoadCipherTable(kCipherTableFile, notes));
  // The loader logs only when it refuses the file.
  for (const std::string& note : notes.notes) problems.Fatal(Absolute(kCipherTableFile) + ": " + note);
}

// The station refuses a password or PIN file that group or others can read.
void CheckSecretFile(const std::string& kind, const std::optional<std::string>& path, Problems& problems) {
  if (!path) return;
  std::string why;
  if (!IsReadableFile(*path, why)) {
    problems.Fatal("the " + kind + " file " + *path + " cannot be read: " + why);
  } else if (IsOpenToOthers(*path)) {
    problems.Fatal("the " + kind + " file " + *path + " must be mode 600");
  }
}

void CheckCredentials(const HostOptions& options, Problems& problems) {
  std::string why;
  CheckSecretFile("password", options.password_file, problems);
  CheckSecretFile("PIN", options.pin_file, problems);
  if (options.personal_store && !options.personal_store->empty()) {
    std::error_code ec;
    if (!fs::is_directory(*options.personal_store, ec)) {
      problems.Fatal("the certificate store " + *options.personal_store + " is not a folder");
    }
  }
  if (options.pkcs11_module && !options.pkcs11_module->empty() && !IsReadableFile(*options.pkcs11_module, why)) {
    problems.Warn("the PKCS#11 module " + *options.pkcs11_module + " cannot be read (" + why +
                  "): no token certificates");
  }
}

}  // namespace

std::vector<ConfigProblem> CheckInstallation(const HostOptions& options, const InstallPaths& paths) {
  Problems problems;
  CheckOwnership(paths, problems);
  CheckConfiguration(problems);
  CheckLogFolder(problems);
  CheckTrust(paths, problems);
  CheckCipherTable(problems);
  CheckCredentials(options, problems);
  return problems.list;
}

}  // namespace veltra
