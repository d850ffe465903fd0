// The station under faults: many files both ways while the master drops the
// connection at random points, refuses connections for a while, spoils a
// packet, and the station itself is killed and started again. At the end
// every file is in place once, whole, with its listed time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <random>
#include <cctype>
#include <set>

#include "tests/support/station_against_master.h"

namespace veltra::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;


constexpr size_t kMaxSize = 5 * 1024 * 1024;

// Sizes from 0 to 5 MB, most of them small, as real exchanges are.
size_t RandomSize(std::mt19937& random) {
  const double exponent = std::uniform_real_distribution<double>(0.0, std::log(static_cast<double>(kMaxSize)))(random);
  return random() % 10 == 0 ? 0 : static_cast<size_t>(std::exp(exponent));
}

std::string RandomBytes(size_t size, std::mt19937& random) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 3 == 0 ? 'a' + i % 17 : random());
  return bytes;
}

class FaultSuiteTest : public StationAgainstMasterTest {
 protected:
  void SetUp() override {
    StartMaster(E2eMasterSetup());
    if (HasFatalFailure()) return;
    install_ = InstallFor(*master_, "SendType=2\r\nCompress=0\r\nDeleteOKFlag=1\r\n");
  }

  void StartStation() { station_ = StartStationProcess(*install_); }

  // What the station logged over all its runs.
  std::string StationLog() { return install_->LogText(); }

  size_t ReceivedCount() { return CountOf(StationLog(), "接收完毕!"); }

  static bool AllInPlace(const std::map<std::string, std::string>& files, const fs::path& folder) {
    for (const auto& [name, bytes] : files) {
      std::error_code ec;
      if (!fs::exists(folder / name, ec) || fs::file_size(folder / name, ec) != bytes.size()) return false;
    }
    return true;
  }
  bool DownloadsInPlace() { return AllInPlace(downloads_, Recv()); }
  bool UploadsInPlace() {
    std::map<std::string, std::string> wanted;
    for (const auto& [name, bytes] : uploads_) wanted[UpperCase(name)] = bytes;
    return AllInPlace(wanted, Inbox());
  }
  static std::string UpperCase(std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  }
  // Uploads go as fast as the link takes them.
  void LiftUploadLimit() { master_->Control("upload-limit 4711 MaxIPUpSpeed 1000000000"); }

  std::map<std::string, std::string> downloads_;
  std::map<std::string, std::string> uploads_;
};

TEST_F(FaultSuiteTest, FilesSurviveDropsRefusalsCorruptionAndAKilledStation) {
  std::mt19937 random(20261222);
  for (int i = 0; i < 200; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, i < 140 ? "D%03d.dat" : "u%03d.dat", i);
    (i < 140 ? downloads_ : uploads_)[name] = RandomBytes(RandomSize(random), random);
  }
  for (const auto& [name, bytes] : downloads_) {
    WriteFile(Outbox() / name, bytes);
    SetFileTime(Outbox() / name, kListedTime);
  }
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const auto& [name, bytes] : uploads_) {
    WriteFile(Send() / name, bytes);
    SetFileTime(Send() / name, now - 60);
    WriteFile(Send() / (name + ".ok"), "");
  }

  StartStation();
  ASSERT_TRUE(station_->WaitForOutput(kMasterReadyLine, 15s)) << station_->Stdout();
  LiftUploadLimit();
  EXPECT_THAT(master_->Control("corrupt-next 4711"), HasSubstr("ok"));

  // Drops at random points while the files flow.
  for (int drop = 0; drop < 3; ++drop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 800));
    master_->Control("drop 4711");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (CountOf(station_->Stdout(), kMasterReadyLine) < static_cast<size_t>(drop + 2)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << station_->Stdout();
      master_->process().Stdout();
      std::this_thread::sleep_for(50ms);
    }
  }

  // The master refuses connections for a while.
  EXPECT_EQ(master_->Stop(), 0);
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(master_->Restart()) << master_->failure();

  // The station is killed in the middle of a transfer and started again.
  ASSERT_TRUE(station_->WaitForOutput("开始接收文件", 40s));
  std::this_thread::sleep_for(300ms);
  station_->Signal(SIGKILL);
  station_->Wait(10s);
  StartStation();
  ASSERT_TRUE(station_->WaitForOutput(kMasterReadyLine, 40s)) << station_->Stdout();
  LiftUploadLimit();

  const auto deadline = std::chrono::steady_clock::now() + 200s;
  while (!DownloadsInPlace() || !UploadsInPlace()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << station_->Stdout().substr(0, 4000);
    master_->process().Stdout();
    station_->Stdout();
    std::this_thread::sleep_for(200ms);
  }
  std::this_thread::sleep_for(500ms);
  station_->Signal(SIGTERM);
  EXPECT_EQ(station_->Wait(10s), 0);

  for (const auto& [name, bytes] : downloads_) {
    EXPECT_EQ(ReadFile(Recv() / name), bytes) << name;
    EXPECT_EQ(ModificationTime(Recv() / name), kListedTime) << name;
  }
  // Nothing else was left in the receive folder: no half-written or gzip leftovers.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(Recv())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names.size(), downloads_.size());
  EXPECT_THAT(StationLog(), HasSubstr("收到一个错误的数据包"));

  for (const auto& [name, bytes] : uploads_) EXPECT_EQ(ReadFile(Inbox() / UpperCase(name)), bytes) << name;
  const std::string master = master_->process().Stdout();
  EXPECT_THAT(master, Not(HasSubstr("replacing the earlier file"))) << "no file was uploaded twice";
}

}  // namespace
}  // namespace veltra::test
