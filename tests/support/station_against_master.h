#pragma once
// Pieces of the end-to-end tests that run the real station against the real
// master: a station installation pointed at the master and trusting its CA,
// the station started with a password file, and small text and file helpers.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/station_install.h"
#include "tools/master/testing/master_process.h"

namespace veltra::test {

inline constexpr const char* kE2eStation = "4711";
inline constexpr const char* kE2ePassword = "Pw-7f3a-secret";
inline constexpr const char* kMasterReadyLine = "收到主站应答，可以发送数据...";

// The station registered with the master by the e2e tests.
MasterSetup E2eMasterSetup(std::vector<std::string> extra_args = {});

// An installation of veltra-stationd whose NOVAR.ini names the master's
// address (ground line) and the folders ../recv/ and ../send/, followed by
// extra_ini lines (CRLF), and whose ca.cer is the master's CA (or ca_file).
std::unique_ptr<StationInstall> InstallFor(const MasterProcess& master, const std::string& extra_ini = "",
                                           const std::filesystem::path& ca_file = {});

// Starts the installed station with --password-file and --no-set-clock.
std::unique_ptr<ChildProcess> StartStationProcess(const StationInstall& install,
                                                  const std::string& password = kE2ePassword,
                                                  const std::vector<std::string>& extra_args = {});

// How often what occurs in text.
size_t CountOf(const std::string& text, const std::string& what);
// Waits until the process's standard output holds text at least times times.
bool WaitForCount(ChildProcess& process, const std::string& text, size_t times, std::chrono::milliseconds limit);

std::string RandomBytes(size_t size, uint32_t seed);
// Seconds since 1970 of the file's last write; -1 when it cannot be read.
int64_t ModificationTime(const std::filesystem::path& path);

}  // namespace veltra::test
