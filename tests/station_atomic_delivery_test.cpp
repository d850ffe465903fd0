// AtomicDelivery between the real veltra-stationd and the real veltra-master
// over loopback TLS: a file appears in the receive folder under its name
// only once it is whole, with the master's date; a disconnect and a restart
// resume from the temporary copy; a program watching the folder sees each
// file whole exactly once. Without the switch a download sits under its own
// name from its first byte, as it always did.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "platform/unique_fd.h"
#include "tests/support/station_against_master.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAtomicIni = "AtomicDelivery=1\r\n";

class StationAtomicDeliveryTest : public test::StationAgainstMasterTest {
 protected:
  void StartMaster(std::vector<std::string> extra_args = {}) {
    StationAgainstMasterTest::StartMaster(test::E2eMasterSetup(std::move(extra_args)));
  }

  void Offer(const std::string& name, const std::string& bytes) {
    test::WriteFile(Outbox() / name, bytes);
    test::SetFileTime(Outbox() / name, test::kListedTime);
    offered_[name] = bytes;
  }

  void StartStation(const std::string& extra_ini) {
    if (!install_) install_ = test::InstallFor(*master_, extra_ini);
    station_ = test::StartStationProcess(*install_);
  }

  // Waits for check() with a generous ceiling, keeping both pipes drained.
  template <typename Check>
  bool WaitFor(Check check, std::chrono::milliseconds limit = 90s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!check()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      master_->process().Stdout();
      station_->Stdout();
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  bool Received(size_t files) {
    return WaitFor([&] { return test::CountOf(station_->Stdout(), "接收完毕!") >= files; });
  }

  // The folder's entries that start with '.', and their sizes.
  std::map<std::string, uintmax_t> HiddenEntries() const {
    std::map<std::string, uintmax_t> hidden;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Recv(), error)) {
      const std::string name = entry.path().filename();
      if (name.front() != '.') continue;
      const uintmax_t size = entry.file_size(error);
      hidden[name] = error ? 0 : size;  // gone meanwhile
    }
    return hidden;
  }

  // The size of the temporary copy of name (".NAME.part"), 0 when there is none.
  uintmax_t TempSize(const std::string& name) const {
    for (const auto& [entry, size] : HiddenEntries()) {
      if (entry.rfind('.' + name + '.', 0) == 0) return size;
    }
    return 0;
  }

  uintmax_t SizeOr0(const fs::path& path) const {
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
  }

  // The offsets the master was asked to serve name from, in order.
  std::vector<long long> RequestedOffsets(const std::string& name) {
    std::string marker = "\"";
    marker += name;
    marker += "\", date 0, from offset ";
    const std::string log = master_->process().Stdout();
    std::vector<long long> offsets;
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
      offsets.push_back(std::strtoll(log.c_str() + at + marker.size(), nullptr, 10));
    }
    return offsets;
  }

  void ExpectInPlace(const std::string& name) {
    EXPECT_EQ(test::ReadFile(Recv() / name), offered_[name]) << name;
    EXPECT_EQ(test::ModificationTime(Recv() / name), test::kListedTime) << name;
  }

  std::map<std::string, std::string> offered_;
};

TEST_F(StationAtomicDeliveryTest, FinalNameOnlyWhenWholeAndResumedAfterDisconnectAndRestart) {
  StartMaster({"--rate", "300000"});
  Offer("BIG.dat", test::RandomBytes(3000000, 11));
  StartStation(kAtomicIni);
  const fs::path final_path = Recv() / "BIG.dat";
  bool final_seen_early = false;
  // While the file travels, its name holds nothing; its bytes grow under the
  // temporary copy.
  const auto temp_grows_past = [&](uintmax_t bytes) {
    return WaitFor([&] {
      final_seen_early = final_seen_early || fs::exists(final_path);
      return TempSize("BIG.dat") > bytes;
    });
  };
  ASSERT_TRUE(temp_grows_past(200000)) << station_->Stdout();

  EXPECT_EQ(master_->Control(std::string("drop ") + test::kE2eStation),
            std::string("ok ") + test::kE2eStation + " dropped");
  ASSERT_TRUE(WaitFor([&] { return RequestedOffsets("BIG.dat").size() >= 2; })) << master_->process().Stdout();
  EXPECT_GT(RequestedOffsets("BIG.dat")[1], 0) << "the reconnected station resumes the temporary copy";
  ASSERT_TRUE(temp_grows_past(static_cast<uintmax_t>(RequestedOffsets("BIG.dat")[1]) + 200000));

  StopStation();
  EXPECT_FALSE(fs::exists(final_path));
  const auto hidden = HiddenEntries();
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(test::ModificationTime(Recv() / hidden.begin()->first), test::kListedTime)
      << "stamped so that the next start resumes it";
  StartStation(kAtomicIni);
  ASSERT_TRUE(Received(1)) << station_->Stdout();
  const std::vector<long long> offsets = RequestedOffsets("BIG.dat");
  ASSERT_EQ(offsets.size(), 3u) << master_->process().Stdout();
  EXPECT_GT(offsets[2], offsets[1]) << "the restarted station resumes the temporary copy";

  EXPECT_FALSE(final_seen_early);
  ExpectInPlace("BIG.dat");
  EXPECT_TRUE(HiddenEntries().empty());
  StopStation();
}

TEST_F(StationAtomicDeliveryTest, WithoutTheSwitchTheDownloadIsUnderItsNameFromTheStart) {
  StartMaster({"--rate", "300000"});
  Offer("PART.dat", test::RandomBytes(1500000, 12));
  StartStation("");
  const fs::path final_path = Recv() / "PART.dat";
  ASSERT_TRUE(WaitFor([&] { return SizeOr0(final_path) > 100000; })) << station_->Stdout();
  EXPECT_LT(SizeOr0(final_path), offered_["PART.dat"].size());
  EXPECT_TRUE(HiddenEntries().empty());
  ASSERT_TRUE(Received(1)) << station_->Stdout();
  ExpectInPlace("PART.dat");
  StopStation();
}

// A back-office program watching the folder: every file it is told of
// (moved in, or closed after writing) is whole when it looks, and it is told
// of each exactly once, the one resumed after a disconnect and the gzip
// transfer included.
TEST_F(StationAtomicDeliveryTest, FolderWatcherSeesEveryFileWholeExactlyOnce) {
  StartMaster({"--rate", "400000"});
  Offer("A.txt", std::string(300000, 'a') + "基金净值\r\n");
  Offer("B.dat", test::RandomBytes(1200000, 13));
  Offer("C.txt", "c");
  Offer("D.csv", std::string(800000, 'd'));
  Offer("E.dat", "");
  test::WriteFile(Outbox() / ".manifest", "D.csv gzip\n");
  install_ = test::InstallFor(*master_, kAtomicIni);
  fs::create_directories(Recv());
  const UniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch);
  ASSERT_GE(inotify_add_watch(watch.get(), Recv().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  std::map<std::string, int> seen;
  std::vector<std::string> torn;
  const auto read_events = [&] {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(watch.get(), buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string name = event->len > 0 ? event->name : "";
        if (name.empty() || name.front() == '.') continue;
        ++seen[name];
        const auto offered = offered_.find(name);
        if (offered == offered_.end() || test::ReadFile(Recv() / name) != offered->second) torn.push_back(name);
      }
    }
  };

  station_ = test::StartStationProcess(*install_);
  bool dropped = false;
  ASSERT_TRUE(WaitFor([&] {
    read_events();
    // The bytes held, under either name, so that the same drop cuts the
    // download with or without the switch.
    if (!dropped && std::max(TempSize("B.dat"), SizeOr0(Recv() / "B.dat")) > 300000) {
      dropped = master_->Control(std::string("drop ") + test::kE2eStation).rfind("ok", 0) == 0;
    }
    return test::CountOf(station_->Stdout(), "接收完毕!") >= offered_.size();
  })) << station_->Stdout();
  std::this_thread::sleep_for(200ms);
  read_events();

  EXPECT_TRUE(dropped);
  const std::vector<long long> offsets = RequestedOffsets("B.dat");
  ASSERT_EQ(offsets.size(), 2u) << master_->process().Stdout();
  EXPECT_GT(offsets[1], 0);
  EXPECT_THAT(torn, ::testing::IsEmpty());
  for (const auto& [name, bytes] : offered_) {
    EXPECT_EQ(seen[name], 1) << name;
    ExpectInPlace(name);
  }
  EXPECT_EQ(seen.size(), offered_.size());
  EXPECT_TRUE(HiddenEntries().empty());
  StopStation();
}

}  // namespace
}  // namespace veltra
