/*
 * Checks who can change the station's configuration, its CA file and their folders, and words the
 * findings for the log. Each candidate path is made absolute, judged once by JudgePath, and kept
 * only if it exists and is not trusted.
 */
#include "station/installation_trust.h"

#include <filesystem>
#include <set>

#include "log/logger.h"
#include "tls/trust_file.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;

std::string Absolute(const fs::path& path) {
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  // Normalising is purely textual: it folds "." and ".." without resolving symbolic links.
  return (ec ? path : full).lexically_normal().string();
}

}  // namespace

std::vector<UntrustedPath> FindUntrustedPaths(const std::string& config_path, const std::string& trust_folder) {
  const fs::path config(config_path);
  const fs::path trust(trust_folder);
  // For "conf/a.ini" this gives the file, "conf" and an empty path, which the loop turns into the
  // working folder.
  const fs::path candidates[] = {config, config.parent_path(), config.parent_path().parent_path(),
                                 trust / kTrustFileName, trust};
  std::vector<UntrustedPath> found;
  std::set<std::string> judged;
  for (const fs::path& candidate : candidates) {
    // A relative path without a folder part is in the working folder.
    const std::string path = Absolute(candidate.empty() ? fs::path(".") : candidate);
    // Skips a path already judged, as when both files share a folder.
    if (!judged.insert(path).second) continue;
    const PathVerdict verdict = JudgePath(path);
    if (verdict.trust != PathTrust::Trusted && verdict.trust != PathTrust::Missing) found.push_back({path, verdict});
  }
  return found;
}

std::string UntrustedPathLine(const UntrustedPath& untrusted) {
  const char* who = untrusted.verdict.who.c_str();
  const char* path = untrusted.path.c_str();
  switch (untrusted.verdict.trust) {
    case PathTrust::OtherOwner:
      return Format("%s属于用户%s，该用户可以修改小站的配置或信任的CA证书", path, who);
    case PathTrust::GroupWritable:
      return Format("%s允许组%s写入，组中其他用户可以修改小站的配置或信任的CA证书", path, who);
    case PathTrust::OthersWritable:
      return Format("%s允许任何用户写入，其他用户可以修改小站的配置或信任的CA证书", path);
    // FindUntrustedPaths never returns these two; they fall through to the bare path.
    case PathTrust::Trusted:
    case PathTrust::Missing:
      break;
  }
  return untrusted.path;
}

}  // namespace veltra
