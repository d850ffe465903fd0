/*
 * Turns a file's status and the system's account database into a verdict on who else could change
 * the file. JudgePath takes the status, asks IsPrivateGroupOf about the group only if the mode
 * lets it write, and passes both to JudgeStatus, which makes no system calls. For a foreign owner
 * or a writing group it then looks up a name to report.
 */
#include "platform/path_trust.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace veltra {
namespace {

// Buffers for the reentrant account lookups; large enough for any sane entry.
constexpr size_t kAccountBuffer = 16384;

// A failed lookup or a uid without an account gives the number as text.
std::string UserName(uid_t uid) {
  std::vector<char> buffer(kAccountBuffer);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  std::vector<char> buffer(kAccountBuffer);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->gr_name;
  return std::to_string(gid);
}

// Whether an account other than the user has the group as its primary one.
bool IsPrimaryGroupOfAnother(gid_t group_id, uid_t user, bool& user_has_it) {
  std::vector<char> buffer(kAccountBuffer);
  passwd entry{};
  passwd* found = nullptr;
  bool another = false;
  ::setpwent();
  // A match does not end the walk, as later entries may still settle the other answer. user_has_it
  // is only ever set here, so the caller must start it at false.
  while (::getpwent_r(&entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    if (found->pw_gid != group_id) continue;
    if (found->pw_uid == user) {
      user_has_it = true;
    } else {
      another = true;
    }
  }
  ::endpwent();
  return another;
}

}  // namespace

// The order picks the answer when several apply: 0666 gives OthersWritable even with a private
// group.
PathTrust JudgeStatus(const struct stat& status, uid_t user, bool group_is_private) {
  if (status.st_uid != user && status.st_uid != 0) return PathTrust::OtherOwner;
  if ((status.st_mode & S_IWOTH) != 0) return PathTrust::OthersWritable;
  if ((status.st_mode & S_IWGRP) != 0 && !group_is_private) return PathTrust::GroupWritable;
  return PathTrust::Trusted;
}

bool IsPrivateGroupOf(gid_t group_id, uid_t user) {
  std::vector<char> buffer(kAccountBuffer);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(group_id, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  const std::string name = UserName(user);
  bool listed = false;
  // An empty list is normal for a primary group, so the account walk below has to decide then.
  for (char** member = found->gr_mem; *member != nullptr; ++member) {
    if (name != *member) return false;
    listed = true;
  }
  bool primary = false;
  if (IsPrimaryGroupOfAnother(group_id, user, primary)) return false;
  return primary || listed;  // a group of nobody at all is no one's own
}

PathVerdict JudgePath(const std::string& path, uid_t user) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  // The members are looked up only for a group that may write.
  const bool group_writable = (status.st_mode & S_IWGRP) != 0;
  // Passing false for a mode such as 0644 is harmless, since JudgeStatus reads the flag only when
  // the group may write.
  const PathTrust trust = JudgeStatus(status, user, group_writable && IsPrivateGroupOf(status.st_gid, user));
  switch (trust) {
    case PathTrust::OtherOwner:
      return {trust, UserName(status.st_uid)};
    case PathTrust::GroupWritable:
      return {trust, GroupName(status.st_gid)};
    default:
      return {trust, {}};
  }
}

}  // namespace veltra
