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
#include <set>

#include "tests/support/station_against_master.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

using test::CountOf;
using test::kE2eStation;
using test::ModificationTime;

constexpr int64_t kListedTime = 1767236645;  // 2026-01-01 03:04:05 UTC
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

class FaultSuiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = std::make_unique<test::MasterProcess>(dir_.path(), test::E2eMasterSetup());
    ASSERT_TRUE(master_->started()) << master_->failure();
    install_ = test::InstallFor(*master_, "SendType=2\r\nCompress=0\r\nDeleteOKFlag=1\r\n");
  }

  fs::path Outbox() const { return master_->root() / "stations" / kE2eStation / "outbox"; }
  fs::path Inbox() const { return master_->root() / "stations" / kE2eStation / "inbox"; }
  fs::path Recv() const { return install_->root() / "recv"; }
  fs::path Send() const { return install_->root() / "send"; }

  void StartStation() { station_ = test::StartStationProcess(*install_); }

  // What the station logged over all its runs.
  std::string StationLog() { return install_->LogText(); }

  size_t ReceivedCount() { return CountOf(StationLog(), "接收完毕!"); }

  bool DownloadsInPlace() {
    for (const auto& [name, bytes] : downloads_) {
      std::error_code ec;
      if (!fs::exists(Recv() / name, ec) || fs::file_size(Recv() / name, ec) != bytes.size()) return false;
    }
    return true;
  }

  test::TempDir dir_;
  std::unique_ptr<test::MasterProcess> master_;
  std::unique_ptr<test::StationInstall> install_;
  std::unique_ptr<test::ChildProcess> station_;
  std::map<std::string, std::string> downloads_;
};

TEST_F(FaultSuiteTest, FilesSurviveDropsRefusalsCorruptionAndAKilledStation) {
  std::mt19937 random(20261222);
  for (int i = 0; i < 200; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "D%03d.dat", i);
    downloads_[name] = RandomBytes(RandomSize(random), random);
  }
  for (const auto& [name, bytes] : downloads_) {
    test::WriteFile(Outbox() / name, bytes);
    test::SetFileTime(Outbox() / name, kListedTime);
  }

  StartStation();
  ASSERT_TRUE(station_->WaitForOutput(test::kMasterReadyLine, 15s)) << station_->Stdout();
  EXPECT_THAT(master_->Control("corrupt-next 4711"), HasSubstr("ok"));

  // Drops at random points while the files flow.
  for (int drop = 0; drop < 3; ++drop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 800));
    master_->Control("drop 4711");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (CountOf(station_->Stdout(), test::kMasterReadyLine) < static_cast<size_t>(drop + 2)) {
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

  const auto deadline = std::chrono::steady_clock::now() + 150s;
  while (!DownloadsInPlace()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << station_->Stdout().substr(0, 4000);
    master_->process().Stdout();
    station_->Stdout();
    std::this_thread::sleep_for(200ms);
  }
  std::this_thread::sleep_for(500ms);
  station_->Signal(SIGTERM);
  EXPECT_EQ(station_->Wait(10s), 0);

  for (const auto& [name, bytes] : downloads_) {
    EXPECT_EQ(test::ReadFile(Recv() / name), bytes) << name;
    EXPECT_EQ(ModificationTime(Recv() / name), kListedTime) << name;
  }
  // Nothing else was left in the receive folder: no half-written or gzip leftovers.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(Recv())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names.size(), downloads_.size());
  EXPECT_THAT(StationLog(), HasSubstr("收到一个错误的数据包"));
}

}  // namespace
}  // namespace veltra
