#pragma once
// The installation check of --check-config: reads what the station would read
// at start-up (the configuration, the CA file, the cipher table, the key store
// and credentials files) and looks at the transfer folders, without changing
// anything on disk. Every problem is reported, each in the step of the start
// it would stop, and the check ends as the station would: with the exit
// status of the first step that fails.

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/common/host_options.h"

namespace veltra {

// The steps of the station's start, in their order.
enum class StartStep : uint8_t {
  WorkingFolder,  // ROOT/bin is entered
  Trust,          // nobody else can change the configuration or the CA file
  Configuration,  // NOVAR.ini names the station
  Certificate,    // the client certificate and its PIN
  Password,       // the system password
  Data,           // the transfer folders, the log
  Connection,     // the servers, the CA, the cipher table
};

// The station's exit status when the step stops its start: 255 when it is
// not configured or has no password (restarting cannot help), 1 otherwise.
[[nodiscard]] int ExitStatusOf(StartStep step);

struct ConfigProblem {
  // True when the station could not start, could not store a file or would
  // never connect; false for what only limits it.
  bool fatal = true;
  StartStep step = StartStep::Connection;
  std::string text;  // one line
};

struct ConfigCheck {
  std::vector<ConfigProblem> problems;
  int exit_status = 0;  // 0 without a fatal problem
};

// With --root, enters ROOT/bin as the station does (its relative paths start
// there); when that folder cannot be entered, the rest is checked where it
// would be all the same.
[[nodiscard]] ConfigCheck CheckInstallation(const HostOptions& options);

}  // namespace veltra
