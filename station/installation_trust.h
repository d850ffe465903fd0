#pragma once
// The files the station trusts before it signs on, and the folders holding
// them: its configuration, which names the master, and its CA file, which
// says who may pose as the master. Whoever can change one of them chooses
// where the system password is sent, so the station starts only when nobody
// but its own user (or root) can.

#include <string>
#include <vector>

#include "platform/path_trust.h"

namespace veltra {

struct UntrustedPath {
  std::string path;  // absolute
  PathVerdict verdict;
};

// The configuration file at config_path, its folder and the installation
// folder holding that; the CA file of trust_folder and that folder. What is
// missing is not judged (the start-up says what it misses). Each path once.
[[nodiscard]] std::vector<UntrustedPath> FindUntrustedPaths(const std::string& config_path,
                                                            const std::string& trust_folder);

// The operator's log line for one of them.
std::string UntrustedPathLine(const UntrustedPath& untrusted);

inline constexpr const char* kUntrustedInstallation =
    "小站拒绝启动：配置文件、CA证书文件及其所在目录须属于小站的用户(或root)，且不能允许其他用户写入!";

}  // namespace veltra
