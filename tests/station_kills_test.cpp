// The real veltra-stationd killed at chosen moments of a download from the
// real veltra-master, and started again: what it had taken is on disk, and
// the file ends up whole, with its listed date, fetched no more than needed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <set>

#include "tests/support/station_against_master.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

using test::ModificationTime;
using test::RandomBytes;

constexpr int64_t kListedTime = 1767236645;  // 2026-01-01 03:04:05 UTC

class StationKillTest : public ::testing::Test {
 protected:
  void StartMaster(std::vector<std::string> extra_args = {}) {
    master_ = std::make_unique<test::MasterProcess>(dir_.path(), test::E2eMasterSetup(std::move(extra_args)));
    ASSERT_TRUE(master_->started()) << master_->failure();
    install_ = test::InstallFor(*master_);
  }

  fs::path Outbox() const { return master_->root() / "stations" / test::kE2eStation / "outbox"; }
  fs::path Recv() const { return install_->root() / "recv"; }

  void Offer(const std::string& name, const std::string& bytes) {
    test::WriteFile(Outbox() / name, bytes);
    test::SetFileTime(Outbox() / name, kListedTime);
  }

  void StartStation() { station_ = test::StartStationProcess(*install_); }

  void Kill() {
    station_->Signal(SIGKILL);
    ASSERT_TRUE(station_->Wait(10s));
  }

  // Polls every millisecond or two until done holds.
  static bool Soon(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  static uintmax_t SizeOf(const fs::path& path) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
  }

  bool Received(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (test::CountOf(station_->Stdout(), "接收完毕!") == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      master_->process().Stdout();
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // The bytes the running station says it has received of the file under way.
  std::optional<uint64_t> BytesReceivedSoFar() {
    test::ChildProcess ctl({install_->executable(), "ctl", "status"});
    if (ctl.Wait(20s) != 0) return std::nullopt;
    std::smatch found;
    const std::string& out = ctl.Stdout();
    if (!std::regex_search(out, found, std::regex("已收(\\d+) 字节"))) return std::nullopt;
    return std::strtoull(found[1].str().c_str(), nullptr, 10);
  }

  void StopStation() {
    station_->Signal(SIGTERM);
    EXPECT_EQ(station_->Wait(10s), 0);
  }

  test::TempDir dir_;
  std::unique_ptr<test::MasterProcess> master_;
  std::unique_ptr<test::StationInstall> install_;
  std::unique_ptr<test::ChildProcess> station_;
};

// The master pauses (stopped outright) a few chunks after the station wrote a
// batch of them, and the station is killed three seconds into the pause: the
// chunks held when the pause began were written a second after they came,
// so every byte the station had taken is on the disk. The file is resumed
// from there once both run again.
TEST_F(StationKillTest, BytesTakenBeforeAPauseSurviveAKill) {
  StartMaster({"--rate", "40740"});  // a chunk of 4074 bytes every tenth of a second
  const std::string bytes = RandomBytes(100 * 4074, 51);  // each chunk a percent of it
  Offer("PAUSE.dat", bytes);
  StartStation();
  const fs::path copy = Recv() / "PAUSE.dat";
  ASSERT_TRUE(Soon([&] { return SizeOf(copy) > 0; }, 30s)) << station_->Stdout();
  std::this_thread::sleep_for(300ms);  // chunks held again, their batch not yet due
  master_->process().Signal(SIGSTOP);
  std::this_thread::sleep_for(3s);
  const std::optional<uint64_t> taken = BytesReceivedSoFar();
  Kill();
  master_->process().Signal(SIGCONT);
  ASSERT_TRUE(taken);
  ASSERT_LT(*taken, bytes.size()) << "the pause came too late";
  EXPECT_EQ(SizeOf(copy), *taken) << "bytes on the wire but not on the disk";
  EXPECT_EQ(test::ReadFile(copy), bytes.substr(0, SizeOf(copy)));

  StartStation();
  ASSERT_TRUE(Received(60s)) << station_->Stdout();
  EXPECT_TRUE(test::ReadFile(copy) == bytes);
  EXPECT_EQ(ModificationTime(copy), kListedTime);
  EXPECT_THAT(master_->process().Stdout(), HasSubstr("\"PAUSE.dat\", date 0, from offset " + std::to_string(*taken)));
  StopStation();
}

// Killed while it unpacks a gzip transfer (default settings), the station
// has the whole gzip copy, stamped as the listed version: after the restart
// it unpacks that copy and confirms the file without asking the master for
// any of it again (asked from its end, a master may well send nothing).
TEST_F(StationKillTest, KillWhileUnpackingStillDeliversTheFileWithoutAnotherTransfer) {
  StartMaster();
  std::string plain;
  for (int line = 0; plain.size() < 160u * 1024 * 1024; ++line) {
    plain += "20260101|" + std::to_string(100000 + line % 99991) + "|申购|1000.00\r\n";
  }
  test::WriteFile(Outbox() / ".manifest", "BIG.txt gzip\n");
  Offer("BIG.txt", plain);
  StartStation();
  // Unpacking writes the plain file: under a hidden name of the station's own,
  // or (as an older station did) under the file's name.
  const fs::path unpacking = Recv() / ".BIG.txt.part";
  const fs::path final_file = Recv() / "BIG.txt";
  ASSERT_TRUE(Soon([&] { return SizeOf(unpacking) > 0 || SizeOf(final_file) > 0; }, 60s)) << station_->Stdout();
  Kill();
  ASSERT_LT(std::max(SizeOf(unpacking), SizeOf(final_file)), plain.size()) << "the kill came after the unpacking";
  const std::string before = master_->process().Stdout();
  ASSERT_EQ(test::CountOf(before, "\"BIG.txt\", date 0, from offset"), 1u) << before;

  StartStation();
  ASSERT_TRUE(Received(60s)) << station_->Stdout();
  EXPECT_EQ(SizeOf(final_file), plain.size());
  EXPECT_TRUE(test::ReadFile(final_file) == plain);
  EXPECT_EQ(ModificationTime(final_file), kListedTime);
  std::this_thread::sleep_for(1s);  // a listing more, and the passes after it
  const std::string master = master_->process().Stdout();
  EXPECT_EQ(test::CountOf(master, "\"BIG.txt\", date 0, from offset"), 1u) << "fetched again";
  EXPECT_EQ(test::CountOf(master, "the station confirms BIG.txt"), 1u);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(Recv())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"BIG.txt"}) << "no copy is left";
  StopStation();
}

}  // namespace
}  // namespace veltra
