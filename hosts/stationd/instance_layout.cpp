/*
 * Finds the user who will own a new instance and builds the instance on disk. InstanceOwnerFor
 * comes first, because LayOutInstance gives the owner it finds to every folder and file.
 * LayOutInstance looks for an existing configuration and checks the CA file before it writes, then
 * makes the folders and files relative to open descriptors. Errors travel up as finished text,
 * made while errno still belongs to the call that failed.
 */
#include "hosts/stationd/instance_layout.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "config/config_file.h"
#include "config/ini_file.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "tls/trust_file.h"

namespace veltra {
namespace {

// 1,048,576 bytes, the 1 MB that the error text for --ca speaks of; the two change together.
constexpr size_t kMaxCaFileSize = size_t{1} << 20;
// Has to contain cfg: LayOutInstance keeps that folder's descriptor while it walks these names and
// writes the configuration through it.
constexpr std::array<const char*, 5> kFolders = {"bin", "cfg", "log", "recv", "send"};
// ExistingConfiguration spells this name out as well, so a change here has to be made there too.
constexpr const char* kConfigName = "NOVAR.ini";

LayoutResult Failed(std::string error) { return {false, std::move(error)}; }

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The entry's strings point into buffer, so the caller keeps it alive and unchanged for as long as
// it reads them. A failed lookup and an unknown name both give nullopt.
std::optional<passwd> FindUser(const std::string& name, std::vector<char>& buffer) {
  passwd entry{};
  passwd* found = nullptr;
  buffer.resize(16384);
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return entry;
}

bool IsRoot() { return ::geteuid() == 0; }

// The owner and mode of something init made or kept; only root changes the
// owner (anybody else owns what it makes already).
bool Own(int fd, const InstanceOwner& owner, mode_t mode) {
  if (IsRoot() && ::fchown(fd, owner.uid, owner.gid) != 0) return false;
  // Needed even for what was just made, because the umask cuts the mode given at creation: under
  // umask 077 a folder asked for with 0750 starts as 0700 and becomes 0750 here. A folder that was
  // kept may have had any mode.
  return ::fchmod(fd, mode) == 0;
}

// The folder name of parent, made when it is missing, opened without
// following a link, and given to the owner.
std::optional<UniqueFd> OwnedFolder(int parent, const std::string& name, const std::string& shown,
                                    const InstanceOwner& owner, std::string& error) {
  // EEXIST is no failure, as an existing folder is kept; the open below finds out whether it is a
  // folder at all.
  if (::mkdirat(parent, name.c_str(), kInstanceFolderMode) != 0 && errno != EEXIST) {
    error = SystemError("cannot make " + shown);
    return std::nullopt;
  }
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    error = errno == ELOOP || errno == ENOTDIR ? shown + " is there already and is not a folder"
                                               : SystemError("cannot open " + shown);
    return std::nullopt;
  }
  if (!Own(fd.get(), owner, kInstanceFolderMode)) {
    error = SystemError("cannot give " + shown + " to " + owner.name);
    return std::nullopt;
  }
  return fd;
}

// A new file of the folder with the bytes, synced; never one that is there.
bool WriteNewFile(int folder, const std::string& name, const std::string& shown, std::string_view bytes,
                  const InstanceOwner& owner, std::string& error) {
  // O_EXCL refuses a name that has appeared since ExistingConfiguration looked, so a file that was
  // there is neither written to nor reached by the unlink below.
  OpenedFile file = OpenRegularFileAt(folder, name, O_WRONLY | O_CREAT | O_EXCL, Links::DoNotFollow, kInstanceFileMode);
  if (file.end != OpenEnd::Opened) {
    // SystemError reads errno, so the error kept in the result is put back there.
    errno = file.error;
    error = SystemError("cannot make " + shown);
    return false;
  }
  if (!WriteAll(file.fd.get(), bytes) || ::fsync(file.fd.get()) != 0 || !Own(file.fd.get(), owner, kInstanceFileMode)) {
    // Worded before unlinkat, which may set errno anew. The unfinished file is removed because the
    // next init would take it for an existing one and refuse.
    error = SystemError("cannot write " + shown);
    static_cast<void>(::unlinkat(folder, name.c_str(), 0));
    return false;
  }
  return true;
}

// The configuration as the settings dialog writes it: the written keys in
// their order, GBK.
std::string ConfigurationBytes(const InitRequest& request) {
  // What the request does not name keeps the settings' defaults, among them ../send/, which from
  // the working folder ROOT/bin is ROOT/send.
  StationSettings conf;
  conf.station_no = request.station_no;
  conf.ground_address = request.ground_address;
  if (request.satellite_address) conf.satellite_address = *request.satellite_address;
  conf.protocol = request.protocol;
  IniFile file;
  WriteConfig(file, conf);
  return file.Bytes();
}

// The files init never replaces: the configuration, and either CA file the
// station might trust.
std::string ExistingConfiguration(const std::string& root) {
  // bin/ca.cer counts because ResolveInstallPaths prefers bin as the trust folder when it holds
  // that file, and it would then be trusted in place of the new ROOT/ca.cer.
  for (const char* file : {"cfg/NOVAR.ini", "ca.cer", "bin/ca.cer"}) {
    const std::string path = root + "/" + file;
    struct stat st {};
    // lstat finds a link even when its target is gone, so such a link stops init too.
    if (::lstat(path.c_str(), &st) == 0) return path;
  }
  return "";
}

}  // namespace

OwnerLookup InstanceOwnerFor(const InitRequest& request) {
  OwnerLookup lookup;
  std::vector<char> buffer;
  std::string name;
  if (request.user) {
    name = *request.user;
  } else if (IsRoot()) {
    name = kServiceUser;
  } else {
    passwd entry{};
    passwd* found = nullptr;
    buffer.resize(16384);
    if (getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
      lookup.error = "the user who runs init has no name";
      return lookup;
    }
    // Copied into a string, as FindUser fills the same buffer again.
    name = entry.pw_name;
  }
  const std::optional<passwd> user = FindUser(name, buffer);
  if (!user) {
    lookup.error = "there is no user " + name;
    if (!request.user) lookup.error += " (the package makes it; --user USER names another)";
    return lookup;
  }
  // Compares ids, so a caller who is not root may still name himself with --user.
  if (!IsRoot() && user->pw_uid != ::geteuid()) {
    lookup.error = "only root can give an instance to another user (" + name + ")";
    return lookup;
  }
  lookup.ok = true;
  lookup.owner = {user->pw_uid, user->pw_gid, name};
  return lookup;
}

LayoutResult LayOutInstance(const std::string& root, const InitRequest& request, const InstanceOwner& owner) {
  if (const std::string existing = ExistingConfiguration(root); !existing.empty()) {
    return Failed(existing + " is there already: init never replaces an instance's configuration or CA file");
  }
  // The bytes checked are the bytes copied to ca.cer.
  const std::optional<std::string> ca = ReadRegularFile(request.ca_file, kMaxCaFileSize);
  if (!ca) return Failed("--ca " + request.ca_file + ": cannot read it (a file of at most 1 MB)");
  if (!PemHoldsCertificate(*ca)) return Failed("--ca " + request.ca_file + " holds no PEM certificate");

  std::string error;
  // Makes only the last part of the path: when /srv/a is missing, /srv/a/st1 fails here.
  if (::mkdir(root.c_str(), kInstanceFolderMode) != 0 && errno != EEXIST) {
    return Failed(SystemError("cannot make " + root));
  }
  // A link in root's place fails to open. The folders and files that follow are made relative to
  // this descriptor.
  UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root_fd) return Failed(SystemError("cannot open " + root + " as a folder"));
  if (!Own(root_fd.get(), owner, kInstanceFolderMode)) return Failed(SystemError("cannot give " + root + " to " + owner.name));
  std::optional<UniqueFd> cfg;
  for (const char* name : kFolders) {
    std::optional<UniqueFd> folder = OwnedFolder(root_fd.get(), name, root + "/" + name, owner, error);
    if (!folder) return Failed(error);
    if (std::string(name) == "cfg") cfg = std::move(folder);
  }
  if (!WriteNewFile(cfg->get(), kConfigName, root + "/cfg/" + kConfigName, ConfigurationBytes(request), owner, error)) {
    return Failed(error);
  }
  if (!WriteNewFile(root_fd.get(), kTrustFileName, root + "/" + kTrustFileName, *ca, owner, error)) {
    // Left behind, the configuration would make ExistingConfiguration refuse a second try. The
    // folders may stay, since a second try keeps them.
    static_cast<void>(::unlinkat(cfg->get(), kConfigName, 0));
    return Failed(error);
  }
  // The new entries survive a crash with the files they name.
  static_cast<void>(::fsync(cfg->get()));
  static_cast<void>(::fsync(root_fd.get()));
  return {true, ""};
}

}  // namespace veltra
