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

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/station_install.h"
#include "tests/support/temp_dir.h"
#include "tools/master/testing/master_process.h"

namespace veltra::test {

inline constexpr const char* kE2eStation = "4711";
inline constexpr const char* kE2ePassword = "Pw-7f3a-secret";
inline constexpr const char* kMasterReadyLine = "收到主站应答，可以发送数据...";
// The date the e2e tests give the files the master lists: 2026-01-01 03:04:05 UTC.
inline constexpr int64_t kListedTime = 1767236645;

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

// The lines of a text, without their line ends.
std::vector<std::string> LinesOf(const std::string& text);
// How often what occurs in text.
size_t CountOf(const std::string& text, const std::string& what);
// Waits until the process's standard output holds text at least times times.
bool WaitForCount(ChildProcess& process, const std::string& text, size_t times, std::chrono::milliseconds limit);

std::string RandomBytes(size_t size, uint32_t seed);

// A fixture of the real station against the real master: the folder they
// live in, the master, the station's installation and its process, and the
// folders the files go through.
class StationAgainstMasterTest : public ::testing::Test {
 protected:
  // Starts a master with the setup in where (the fixture's folder when empty).
  void StartMaster(const MasterSetup& setup, const std::filesystem::path& where = {});
  // Ends the station with SIGTERM; it must end cleanly.
  void StopStation();

  std::filesystem::path Outbox() const { return master_->root() / "stations" / kE2eStation / "outbox"; }
  std::filesystem::path Inbox() const { return master_->root() / "stations" / kE2eStation / "inbox"; }
  std::filesystem::path Recv() const { return install_->root() / "recv"; }
  std::filesystem::path Send() const { return install_->root() / "send"; }

  TempDir dir_;
  std::unique_ptr<MasterProcess> master_;
  std::unique_ptr<StationInstall> install_;
  std::unique_ptr<ChildProcess> station_;
};
// Seconds since 1970 of the file's last write; -1 when it cannot be read.
int64_t ModificationTime(const std::filesystem::path& path);

}  // namespace veltra::test
