/*
 * Prepares an installation pointed at a running master, starts the station in it as a child
 * process and follows it by polling its output. The order is fixed: InstallFor needs the master's
 * address and CA file, and StartStationProcess needs the installation. The fixture starts the
 * master and stops the station; install_ and station_ are left for the test to fill in between.
 */
#include "tests/support/station_against_master.h"

#include <csignal>

#include <sys/stat.h>

#include <random>
#include <sstream>
#include <thread>

namespace veltra::test {

MasterSetup E2eMasterSetup(std::vector<std::string> extra_args) {
  MasterSetup setup;
  setup.stations.push_back({kE2eStation, kE2ePassword});
  setup.extra_args = std::move(extra_args);
  return setup;
}

std::unique_ptr<StationInstall> InstallFor(const MasterProcess& master, const std::string& extra_ini,
                                           const std::filesystem::path& ca_file) {
  const std::string ini = std::string("IPNu=") + kE2eStation + "\r\nIPaddr=" + master.address() +
                          "\r\nProtocol=1\r\nRecvFilePath=../recv/\r\nSendFilePath=../send/\r\n" + extra_ini;
  auto install = std::make_unique<StationInstall>(VELTRA_STATIOND, ini);
  std::filesystem::copy_file(ca_file.empty() ? master.server_ca_file() : ca_file, install->bin() / "ca.cer");
  return install;
}

std::unique_ptr<ChildProcess> StartStationProcess(const StationInstall& install, const std::string& password,
                                                  const std::vector<std::string>& extra_args) {
  const auto password_file = install.WritePasswordFile(password);
  std::vector<std::string> args = {install.executable(), "--password-file", password_file.string(),
                                   "--no-set-clock"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  ChildOptions options;
  // From bin, the ini's ../recv/ and ../send/ lead to the folders that the fixture's Recv() and
  // Send() return.
  options.working_dir = install.bin().string();
  return std::make_unique<ChildProcess>(args, options);
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Continues after the whole match, so overlapping ones are not counted: "aa" occurs twice in
  // "aaaa". what must not be empty.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

bool WaitForCount(ChildProcess& process, const std::string& text, size_t times, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Counts the whole of Stdout() each round, so times is a total, not a number of new occurrences.
  while (CountOf(process.Stdout(), text) < times) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

int64_t ModificationTime(const std::filesystem::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Splits at \n alone: a CRLF line keeps its \r, and a final line end adds no empty line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void StationAgainstMasterTest::StartMaster(const MasterSetup& setup, const std::filesystem::path& where) {
  master_ = std::make_unique<MasterProcess>(where.empty() ? dir_.path() : where, setup);
  // ASSERT_TRUE leaves only this function, so a caller goes on after a failed start unless it
  // checks HasFatalFailure().
  ASSERT_TRUE(master_->started()) << master_->failure();
}

void StationAgainstMasterTest::StopStation() {
  station_->Signal(SIGTERM);
  EXPECT_EQ(station_->Wait(std::chrono::seconds(10)), 0);
}

}  // namespace veltra::test
