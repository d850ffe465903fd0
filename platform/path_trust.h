#pragma once
// Whether someone other than the station's own user can change a file or
// folder, as OpenSSH's StrictModes judges its files: owned by the user or by
// root, and writable by neither group nor others, except by a group that is
// the user's own private group (it has no other member).

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace veltra {

enum class PathTrust {
  Trusted,
  Missing,         // nothing there (or it cannot be looked at)
  OtherOwner,      // owned by another user than the station's and root
  GroupWritable,   // its group, not the user's private one, may write it
  OthersWritable,  // anybody may write it
};

struct PathVerdict {
  PathTrust trust = PathTrust::Missing;
  std::string who;  // the owner's or the group's name (its number without one)
};

// The rule itself, on what stat(2) says; group_is_private: the file's group
// is the user's private group.
[[nodiscard]] PathTrust JudgeStatus(const struct stat& status, uid_t user, bool group_is_private);

// True when the group has exactly one member, the user: as primary group of
// no other account and listing nobody else.
[[nodiscard]] bool IsPrivateGroupOf(gid_t group, uid_t user);

// The path as it is now (a link is judged by what it leads to), for the
// station's user.
[[nodiscard]] PathVerdict JudgePath(const std::string& path, uid_t user = ::geteuid());

}  // namespace veltra
