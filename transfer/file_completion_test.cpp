// The end of a received file on the file-work thread: the confirmation and
// the next request wait for it, and while it runs the record is not taken up
// again (a listing, a begin, a dropped link, a stop).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "transfer/receive_test_fixture.h"

namespace veltra::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Jobs and their posted outcomes are held until the test lets them run, on
// its own thread.
class HeldFileWork : public FileWork {
 public:
  void Submit(std::function<void()> job) override { jobs.push_back(std::move(job)); }
  bool Stopping() const override { return false; }
  std::deque<std::function<void()>> jobs;
};

class FileCompletionTest : public ::testing::Test, public ReceiveStation {
 protected:
  FileCompletionTest() {
    receiver_.SetFileWork(work_, [this](std::function<void()> outcome) {
      posted_.push_back(std::move(outcome));
      return true;
    });
  }

  // The file-work thread's part, then the loop thread's.
  void FinishFileWork() {
    while (!work_.jobs.empty() || !posted_.empty()) {
      while (!work_.jobs.empty()) {
        std::function<void()> job = std::move(work_.jobs.front());
        work_.jobs.pop_front();
        job();
      }
      while (!posted_.empty()) {
        std::function<void()> outcome = std::move(posted_.front());
        posted_.pop_front();
        outcome();
      }
    }
  }

  struct Listed {
    Bytes file;    // what the master sends
    Bytes plain;   // what arrives
    FileDirEntry entry;
  };
  // name as id 1, plain or gzip, and b.txt as id 2 behind it.
  Listed ListTwo(bool gzip, int32_t date = kListedDate) {
    Listed listed;
    listed.plain = TextBytes(30000);
    listed.file = gzip ? GzipBytes(listed.plain, dir_ / "scratch.gz") : listed.plain;
    listed.entry = Entry("a.txt", 1, gzip ? kAutoGzip : kAuto, static_cast<uint32_t>(listed.plain.size()),
                         gzip ? static_cast<uint32_t>(listed.file.size()) : 0, date);
    Dir({listed.entry, Entry("b.txt", 2, kAuto, 10)});
    return listed;
  }

  // A case of a table starts afresh: no transfers, no file, nothing sent.
  Listed FreshListing(bool gzip, bool atomic) {
    conf_.atomic_delivery = atomic;
    transfers_.ResetTransfers();
    std::filesystem::remove(Recv("a.txt"));
    sender_.sent.clear();
    fs_.syncs.clear();
    return ListTwo(gzip);
  }

  // Requests a.txt of the listing and serves it whole: its end is handed over.
  Listed ServeTheFirstWhole(Listed listed) {
    receiver_.RequestNextFile();
    Serve(1, listed.file, 0);
    return listed;
  }

  size_t IndexOfFirst(PacketType type, std::optional<uint16_t> id = std::nullopt) const {
    for (size_t i = 0; i < sender_.sent.size(); ++i) {
      const Bytes& packet = sender_.sent[i];
      if (packet[0] != TypeByte(type)) continue;
      if (!id || (packet[kHeaderSize] | (packet[kHeaderSize + 1] << 8)) == *id) return i;
    }
    return sender_.sent.size();
  }

  HeldFileWork work_;
  std::deque<std::function<void()>> posted_;
};

struct Delivery {
  const char* what;
  bool gzip;
  bool atomic;
};
constexpr Delivery kDeliveries[] = {
    {"plain", false, false}, {"plain, atomic", false, true}, {"gzip", true, false}, {"gzip, atomic", true, true}};

// The master sees what it always saw: the confirmation once the file and its
// folder are on the disk, and the next request only after it.
TEST_F(FileCompletionTest, ConfirmationAndTheNextRequestWaitForTheEnd) {
  for (const Delivery& d : kDeliveries) {
    SCOPED_TRACE(d.what);
    const Listed listed = ServeTheFirstWhole(FreshListing(d.gzip, d.atomic));

    EXPECT_EQ(StatusOf(1), FileStatus::Receiving);
    EXPECT_THAT(sender_.OfType(PKT_FILE_DONE), IsEmpty());
    EXPECT_THAT(work_.jobs, SizeIs(1));
    EXPECT_THAT(fs_.syncs, IsEmpty());  // nothing waited for the disk here
    receiver_.RequestNextFile();
    EXPECT_THAT(sender_.OfType(PKT_FILE_REQUEST), SizeIs(1));
    // The watchdog leaves it alone, however long it takes.
    receiver_.CheckReceiveTimeout(clock_.Now() + 3600);
    EXPECT_EQ(StatusOf(1), FileStatus::Receiving);
    if (d.gzip || d.atomic) {
      EXPECT_FALSE(std::filesystem::exists(Recv("a.txt")));
    }

    FinishFileWork();
    EXPECT_EQ(StatusOf(1), FileStatus::Received);
    EXPECT_EQ(ReadFile(Recv("a.txt")), AsText(listed.plain));
    ASSERT_THAT(sender_.OfType(PKT_FILE_DONE), SizeIs(1));
    ASSERT_FALSE(fs_.syncs.empty());
    EXPECT_EQ(fs_.syncs.back().what, "folder " + conf_.receive_folder);
    EXPECT_EQ(fs_.syncs.back().sent_before, IndexOfFirst(PKT_FILE_DONE));
    receiver_.RequestNextFile();
    EXPECT_EQ(LastRequest()->id, 2);
    EXPECT_LT(IndexOfFirst(PKT_FILE_DONE), IndexOfFirst(PKT_FILE_REQUEST, 2));
  }
}

// A listing of another version while the end of the old one runs: nothing
// is confirmed, nothing of the old version is left under a temporary name to
// be resumed, and the new version is fetched from its start.
TEST_F(FileCompletionTest, ListingOfAnotherVersionCancelsTheEnd) {
  for (const Delivery& d : kDeliveries) {
    SCOPED_TRACE(d.what);
    const Listed listed = ServeTheFirstWhole(FreshListing(d.gzip, d.atomic));
    NewMessages();
    FileDirEntry newer = listed.entry;
    newer.date += 3600;
    Dir({newer});
    EXPECT_THAT(NewMessages(), Contains("主站列出了文件a.txt的新版本，停止接收旧版本，稍后重新接收!"));
    EXPECT_EQ(StatusOf(1), FileStatus::Need);
    receiver_.RequestNextFile();
    EXPECT_THAT(sender_.OfType(PKT_FILE_REQUEST), SizeIs(1));  // not while the end runs

    FinishFileWork();
    EXPECT_THAT(sender_.OfType(PKT_FILE_DONE), IsEmpty());
    EXPECT_EQ(StatusOf(1), FileStatus::Need);
    if (d.gzip) {
      EXPECT_FALSE(std::filesystem::exists(Recv(TempCopyName("a.txt", false))));
    }
    receiver_.RequestNextFile();
    ASSERT_THAT(sender_.OfType(PKT_FILE_REQUEST), SizeIs(2));
    EXPECT_EQ(LastRequest()->id, 1);
    EXPECT_EQ(LastRequest()->offset, 0u);
    EXPECT_FALSE(std::filesystem::exists(GzipCopy("a.txt")));
  }
}

// A begin for the file whose end runs is dropped with its data; the file
// arrives once. A begin for another file starts that one meanwhile.
TEST_F(FileCompletionTest, BeginForTheFileWhileItsEndRunsIsDropped) {
  const Listed listed = ServeTheFirstWhole(ListTwo(true));
  NewMessages();
  Begin(1);
  Data(1, 0, std::span(listed.file).first(100));
  EXPECT_THAT(NewMessages(), ElementsAre("文件a.txt已全部收到，正在写盘，不再接收主站重发的该文件"));
  EXPECT_EQ(Receive().current_id, kNoReceive);
  const Bytes b = RandomBytes(10, 2);
  Serve(2, b, 0);
  EXPECT_EQ(StatusOf(2), FileStatus::Receiving);

  FinishFileWork();
  EXPECT_EQ(ReadFile(Recv("a.txt")), AsText(listed.plain));
  EXPECT_EQ(ReadFile(Recv("b.txt")), AsText(b));
  EXPECT_EQ(StatusOf(1), FileStatus::Received);
  EXPECT_EQ(StatusOf(2), FileStatus::Received);
  EXPECT_THAT(sender_.OfType(PKT_FILE_DONE), SizeIs(2));
  EXPECT_LT(IndexOfFirst(PKT_FILE_DONE, 1), IndexOfFirst(PKT_FILE_DONE, 2));
}

// A dropped link does not stop the end: the file is finished on the disk but
// confirmed on no connection. The new connection's listing of it waits for
// the end and then finds the file here.
TEST_F(FileCompletionTest, DroppedLinkFinishesTheFileButConfirmsNothing) {
  const Listed listed = ServeTheFirstWhole(ListTwo(true));
  transfers_.ResetTransfers();
  Dir({listed.entry, Entry("b.txt", 2, kAuto, 10)});
  EXPECT_EQ(StatusOf(1), FileStatus::Need);
  receiver_.RequestNextFile();
  EXPECT_EQ(LastRequest()->id, 2);  // the other files are served meanwhile
  Serve(2, RandomBytes(10, 2), 0);

  display_.received.clear();
  FinishFileWork();
  EXPECT_EQ(ReadFile(Recv("a.txt")), AsText(listed.plain));
  EXPECT_EQ(StatusOf(1), FileStatus::Received);
  ASSERT_THAT(sender_.OfType(PKT_FILE_DONE), SizeIs(1));  // b.txt's alone
  EXPECT_EQ(IndexOfFirst(PKT_FILE_DONE, 1), sender_.sent.size());
  EXPECT_THAT(display_.received, ElementsAre("a.txt", "b.txt"));
  receiver_.RequestNextFile();
  EXPECT_THAT(sender_.OfType(PKT_FILE_REQUEST), SizeIs(2));
}

// A whole gzip copy found by the listing is unpacked off the loop thread too,
// and confirmed once it is.
TEST_F(FileCompletionTest, WholeGzipCopyFoundByTheListingIsUnpackedOffTheLoop) {
  const Bytes plain = TextBytes(30000);
  const Bytes gzip = GzipBytes(plain, dir_ / "scratch.gz");
  WriteFile(GzipCopy("a.txt"), AsText(gzip));
  std::filesystem::last_write_time(GzipCopy("a.txt"),
                                   std::filesystem::file_time_type::clock::from_sys(
                                       std::chrono::system_clock::from_time_t(kListedDate)));
  Dir({Entry("a.txt", 1, kAutoGzip, static_cast<uint32_t>(plain.size()), static_cast<uint32_t>(gzip.size())),
       Entry("b.txt", 2, kAuto, 10)});
  EXPECT_EQ(StatusOf(1), FileStatus::Receiving);
  EXPECT_FALSE(std::filesystem::exists(Recv("a.txt")));
  receiver_.RequestNextFile();
  EXPECT_THAT(sender_.OfType(PKT_FILE_REQUEST), IsEmpty());

  FinishFileWork();
  EXPECT_EQ(ReadFile(Recv("a.txt")), AsText(plain));
  EXPECT_THAT(sender_.OfType(PKT_FILE_DONE), SizeIs(1));
  EXPECT_THAT(display_.received, ElementsAre("a.txt"));
  receiver_.RequestNextFile();
  EXPECT_EQ(LastRequest()->id, 2);
}

// A stop during a long unpacking ends it between two blocks: nothing takes
// the file's name, the unpacked part goes, and the whole gzip copy stays,
// stamped as listed, for the next run to unpack.
TEST(FileWorkThreadTest, StopDuringALongUnpackingLeavesNothingUnderTheName) {
  ReceiveStation station;
  FileWorkThread work("File Thread");
  std::mutex posted_lock;
  std::vector<std::function<void()>> posted;
  station.receiver_.SetFileWork(work, [&](std::function<void()> outcome) {
    std::lock_guard<std::mutex> hold(posted_lock);
    posted.push_back(std::move(outcome));
    return true;
  });
  std::atomic<int> unpack_writes{0};
  const std::string unpacked = station.Recv(TempCopyName("a.txt", false)).string();
  station.fs_.before_append = [&](const std::string& path) {
    if (path != unpacked) return;
    ++unpack_writes;
    // Each block of the unpacking waits for the stop: one that went on past
    // it would write the rest.
    for (int i = 0; i < 20000 && !work.Stopping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const Bytes plain = TextBytes(1 << 20);
  const Bytes gzip = GzipBytes(plain, station.dir_ / "scratch.gz");
  station.Dir({Entry("a.txt", 1, kAutoGzip, static_cast<uint32_t>(plain.size()), static_cast<uint32_t>(gzip.size()))});
  station.receiver_.RequestNextFile();
  station.Serve(1, gzip, 0, 4074);
  for (int i = 0; i < 20000 && unpack_writes == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(unpack_writes, 1);

  work.Stop();
  EXPECT_EQ(unpack_writes, 1);
  EXPECT_FALSE(std::filesystem::exists(station.Recv("a.txt")));
  EXPECT_FALSE(std::filesystem::exists(unpacked));
  EXPECT_EQ(std::filesystem::file_size(station.GzipCopy("a.txt")), gzip.size());
  EXPECT_EQ(MTime(station.GzipCopy("a.txt")), kListedDate);
  EXPECT_THAT(station.sender_.OfType(PKT_FILE_DONE), IsEmpty());
}

TEST(FileWorkThreadTest, RunsJobsInOrderAndDropsThemOnceStopped) {
  FileWorkThread work("File Thread");
  std::vector<int> ran;
  for (int i = 0; i < 5; ++i) work.Submit([&ran, i] { ran.push_back(i); });
  work.WaitUntilIdle();
  EXPECT_THAT(ran, ElementsAre(0, 1, 2, 3, 4));
  work.Stop();
  work.Submit([&ran] { ran.push_back(9); });
  work.Stop();
  EXPECT_THAT(ran, SizeIs(5));
}

}  // namespace
}  // namespace veltra::test
