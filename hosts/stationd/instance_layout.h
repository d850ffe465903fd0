#pragma once
// Lays out a new instance: ROOT with bin/ (the empty working folder), cfg/
// with NOVAR.ini, log/, recv/, send/ and ca.cer, each owned by the
// instance's user and open to nobody else for writing, as the station
// requires before it trusts its configuration and CA file. Folders that are
// there already are kept and given that owner and mode; a configuration or
// CA file that is there already is never replaced. Every entry is reached
// through its folder without following links, so a link planted in a
// folder another user can write cannot lead init, run as root, elsewhere.

#include <sys/types.h>

#include <string>

#include "hosts/stationd/init_command.h"

namespace veltra {

inline constexpr mode_t kInstanceFolderMode = 0750;
inline constexpr mode_t kInstanceFileMode = 0640;

struct InstanceOwner {
  uid_t uid = 0;
  gid_t gid = 0;  // the user's primary group
  std::string name;
};

struct OwnerLookup {
  bool ok = false;
  InstanceOwner owner;
  std::string error;
};

// The owner init gives the instance to: the named user (only root gives an
// instance away), or by default veltra for root and the caller otherwise.
[[nodiscard]] OwnerLookup InstanceOwnerFor(const InitRequest& request);

struct LayoutResult {
  bool ok = false;
  std::string error;  // one line, when not ok
};

// root: absolute. Nothing is written when a configuration or CA file is
// there already; a failure after the first file removes the files made.
[[nodiscard]] LayoutResult LayOutInstance(const std::string& root, const InitRequest& request,
                                          const InstanceOwner& owner);

}  // namespace veltra
