#pragma once
// What both hosts do alike to start the station: the answer to a command
// line that only asks for help or the version, the signal set they end on,
// the key stores the options name, the password from --password-file, and
// the system services the options steer (the clock, the process's end).

#include <signal.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "credentials/key_store.h"
#include "hosts/common/host_options.h"
#include "platform/station_dialogs.h"
#include "platform/system_services.h"

namespace veltra {

inline constexpr int kExitUsage = 2;

// The exit status when the command line is all the program has to answer: a
// wrong line (the error and the usage on standard error), --help or
// --version; nothing when the program goes on.
std::optional<int> AnswerCommandLine(const ParsedHostOptions& parsed, std::string_view program,
                                     const std::string& usage);

// SIGINT and SIGTERM: both end the station cleanly.
sigset_t CloseSignals();
// Blocks them for the calling thread and every thread started after it, so
// that they reach the host's signal descriptor only. Call before any other
// thread exists.
void BlockCloseSignals();

// Where the client certificates are looked for.
KeyStoreSettings KeyStoresOf(const HostOptions& options);

// With --password-file: the file's first line, or a cancel once the refusal
// has been shown; nothing without the option (the host asks).
std::optional<PasswordAnswer> PasswordFromFile(const HostOptions& options, StationDialogs& dialogs);

// The clock and the end of the process, as --no-set-clock steers them.
class HostSystem : public SystemServices {
 public:
  explicit HostSystem(bool no_set_clock) : no_set_clock_(no_set_clock) {}
  bool IsClockKept() override;
  ClockSetResult SetSystemClock(int64_t utc_seconds) override;
  // Flushes the standard streams and ends the process at once.
  [[noreturn]] void EndProcess(int status) override;

 private:
  bool no_set_clock_;
};

}  // namespace veltra
