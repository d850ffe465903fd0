// Whole receives in which one write fails, for every write of the receive in
// turn: the file is never taken for received, what is on disk is a prefix of
// the file, and the next connection resumes it to a byte-identical copy.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "transfer/gunzip.h"
#include "transfer/receive_test_fixture.h"

namespace veltra {
namespace {

using test::Bytes;
using test::Entry;
using test::kListedDate;

struct Fault {
  const char* label;
  size_t half_written;     // bytes the failing write still puts on disk
  bool fail_writes_after;  // the disk stays full
  size_t batch_bytes;      // chunks gathered before a write (0: each written alone)
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.label; }

// Chunks are 1000 bytes: a batch of 2500 is written every third chunk.
constexpr Fault kFaults[] = {
    {"write fails", 0, false, 0},
    {"write fails half done", 300, false, 0},
    {"disk full from then on", 0, true, 0},
    {"batched write fails", 0, false, 2500},
    {"batched write fails half done", 1300, false, 2500},
    {"batched disk full from then on", 0, true, 2500},
};

// Writes of a receive of so many chunks: one per chunk, or per batch.
int WritesFor(size_t chunks, const Fault& fault) {
  const size_t per_write = fault.batch_bytes == 0 ? 1 : (fault.batch_bytes + 999) / 1000;
  return static_cast<int>((chunks + per_write - 1) / per_write);
}

class ReceiveFaultTest : public ::testing::TestWithParam<Fault> {
 protected:
  // One connection: the directory, requests served until nothing more is
  // asked for, and the watchdog once the master falls silent.
  static void RunConnection(test::ReceiveStation& s, const FileDirEntry& entry, const Bytes& wire) {
    s.Dir({entry});
    for (int pass = 0; pass < 5; ++pass) {
      const size_t before = s.sender_.OfType(PKT_FILE_REQUEST).size();
      s.receiver_.RequestNextFile();
      if (s.sender_.OfType(PKT_FILE_REQUEST).size() == before) break;
      s.Serve(entry.id, wire, s.LastRequest()->offset, 1000);
      s.receiver_.CheckReceiveTimeout(s.clock_.Now() + 61);
    }
  }

  // Runs the receive with the k-th write failing; false once k is past the
  // last write of a clean receive.
  static bool RunWithFault(int k, const Fault& fault, const FileDirEntry& entry, const Bytes& plain,
                           const Bytes& wire) {
    test::ReceiveStation s;
    s.receiver_.SetWriteBatchBytes(fault.batch_bytes);
    s.fs_.fail_write_at = k;
    s.fs_.half_written = fault.half_written;
    s.fs_.fail_writes_after = fault.fail_writes_after;
    const std::filesystem::path file = s.Recv("funds.txt");
    const std::filesystem::path gzip = s.Recv("funds.txt.gz");
    const bool is_gzip = entry.flags.Has(FF_GZIP);

    // The first connection: one request served while the fault strikes,
    // then the watchdog once the master has fallen silent.
    s.Dir({entry});
    s.receiver_.RequestNextFile();
    s.Serve(entry.id, wire, s.LastRequest()->offset, 1000);
    if (s.fs_.failed_writes == 0) return false;
    SCOPED_TRACE(std::string(fault.label) + ", write " + std::to_string(k));
    s.receiver_.CheckReceiveTimeout(s.clock_.Now() + 61);

    EXPECT_NE(s.StatusOf(entry.id), FileStatus::Received);
    EXPECT_TRUE(s.display_.received.empty());
    const Bytes& written = is_gzip ? wire : plain;
    const std::filesystem::path& partial = is_gzip ? gzip : file;
    if (std::filesystem::exists(partial)) {
      const std::string on_disk = test::ReadFile(partial);
      EXPECT_EQ(on_disk, test::AsText(written).substr(0, on_disk.size())) << "not a prefix";
    }
    if (is_gzip && std::filesystem::exists(file)) {
      EXPECT_EQ(test::ReadFile(file), test::AsText(plain)) << "a plain file that is not whole";
    }

    // The next connection, the disk repaired.
    s.fs_.fail_write_at = 0;
    s.transfers_.ResetTransfers();
    RunConnection(s, entry, wire);
    EXPECT_EQ(s.StatusOf(entry.id), FileStatus::Received);
    EXPECT_EQ(test::ReadFile(file), test::AsText(plain));
    EXPECT_EQ(test::MTime(file), kListedDate);
    EXPECT_FALSE(std::filesystem::exists(gzip));
    return true;
  }
};

TEST_P(ReceiveFaultTest, PlainFile) {
  const Bytes plain = test::RandomBytes(9500, 11);
  const FileDirEntry entry = Entry("funds.txt", 3, FF_AUTO, static_cast<uint32_t>(plain.size()));
  int k = 1;
  while (RunWithFault(k, GetParam(), entry, plain, plain)) ++k;
  EXPECT_EQ(k, WritesFor(10, GetParam()) + 1);
}

TEST_P(ReceiveFaultTest, GzipFile) {
  const Bytes plain = test::TextBytes(60000);
  test::TempDir scratch;
  const Bytes gzip = test::GzipBytes(plain, scratch / "s.gz");
  const FileDirEntry entry =
      Entry("funds.txt", 3, FF_AUTO | FF_GZIP, static_cast<uint32_t>(plain.size()), static_cast<uint32_t>(gzip.size()));
  int k = 1;
  while (RunWithFault(k, GetParam(), entry, plain, gzip)) ++k;
  const int chunks = static_cast<int>((gzip.size() + 999) / 1000);
  const int unpack_writes = static_cast<int>((plain.size() + kGunzipBufferSize - 1) / kGunzipBufferSize);
  EXPECT_EQ(k, WritesFor(static_cast<size_t>(chunks), GetParam()) + unpack_writes + 1);
}

// A full disk ends the receive at its first failed write, and the file is not
// asked for again at every pass while the disk stays full: one report, one
// request, until the hold is over; then it resumes from the bytes on disk.
TEST(ReceiveDiskFullTest, AFailedWriteEndsTheReceiveAndHoldsRequestsBack) {
  test::ReceiveStation s;
  const Bytes plain = test::RandomBytes(9500, 12);
  const FileDirEntry entry = Entry("funds.txt", 3, FF_AUTO, static_cast<uint32_t>(plain.size()));
  s.fs_.fail_write_at = 3;
  s.fs_.fail_writes_after = true;
  s.Dir({entry});
  s.receiver_.RequestNextFile();
  s.Serve(entry.id, plain, 0, 1000);
  EXPECT_EQ(s.fs_.failed_writes, 1) << "chunks written after the failure";
  EXPECT_THAT(s.Messages(), ::testing::Contains("写文件 funds.txt 失败!").Times(1));
  // The file's pause says when requests go on again: after the disk's hold.
  EXPECT_THAT(s.Messages(), ::testing::Contains(::testing::StartsWith("文件funds.txt第1次接收失败，10秒后")));
  EXPECT_EQ(s.StatusOf(entry.id), FileStatus::Need);
  EXPECT_EQ(test::MTime(s.Recv("funds.txt")), kListedDate);

  for (int pass = 0; pass < 100; ++pass) s.receiver_.RequestNextFile();
  s.clock_.Advance((kDiskFailureHoldSeconds - 1) * 1000);  // far past the file's own pause
  s.receiver_.RequestNextFile();
  EXPECT_EQ(s.sender_.OfType(PKT_FILE_REQUEST).size(), 1u) << "asked again while the disk is full";

  s.fs_.fail_write_at = 0;
  s.clock_.Advance(1000);
  s.receiver_.RequestNextFile();
  ASSERT_EQ(s.sender_.OfType(PKT_FILE_REQUEST).size(), 2u);
  EXPECT_EQ(s.LastRequest()->offset, 2000u);
  s.Serve(entry.id, plain, s.LastRequest()->offset, 1000);
  EXPECT_EQ(s.StatusOf(entry.id), FileStatus::Received);
  EXPECT_EQ(test::ReadFile(s.Recv("funds.txt")), test::AsText(plain));
}

// A station killed during a batched receive leaves the file as the last
// batch left it; the chunks held in memory are gone. Whatever moment it is
// killed at, the copy is stamped so that the next start resumes it from its
// length, and that resume makes the file whole.
TEST(ReceiveCrashTest, ACopyLeftAtAnyMomentOfABatchedReceiveResumesToTheWholeFile) {
  const Bytes plain = test::RandomBytes(9500, 13);
  const FileDirEntry entry = Entry("funds.txt", 3, FF_AUTO, static_cast<uint32_t>(plain.size()));
  struct Left {
    std::string bytes;
    int64_t mtime;
  };
  std::vector<Left> left;
  test::ReceiveStation s;
  s.receiver_.SetWriteBatchBytes(2500);
  const auto keep = [&] { left.push_back({test::ReadFile(s.Recv("funds.txt")), *test::MTime(s.Recv("funds.txt"))}); };
  s.Dir({entry});
  s.receiver_.RequestNextFile();
  s.Begin(entry.id);
  keep();
  for (size_t at = 0; at + 1000 < plain.size(); at += 1000) {
    s.Data(entry.id, static_cast<uint32_t>(at), std::span(plain).subspan(at, 1000));
    keep();
  }
  ASSERT_EQ(left.size(), 10u);
  EXPECT_EQ(left[2].bytes.size(), 0u) << "two chunks are held, not written";
  EXPECT_EQ(left[3].bytes.size(), 3000u);

  for (size_t i = 0; i < left.size(); ++i) {
    SCOPED_TRACE("killed after chunk " + std::to_string(i));
    EXPECT_TRUE(left[i].mtime == kListedDate || left[i].mtime == kListedDate + kBeginStampOffset) << left[i].mtime;
    EXPECT_EQ(left[i].bytes, test::AsText(plain).substr(0, left[i].bytes.size())) << "not a prefix";
    test::ReceiveStation next;
    next.receiver_.SetWriteBatchBytes(2500);
    {
      std::ofstream(next.Recv("funds.txt"), std::ios::binary) << left[i].bytes;
    }
    test::SetFileTime(next.Recv("funds.txt"), left[i].mtime);
    next.Dir({entry});
    next.receiver_.RequestNextFile();
    ASSERT_TRUE(next.LastRequest());
    EXPECT_EQ(next.LastRequest()->offset, left[i].bytes.size());
    next.Serve(entry.id, plain, next.LastRequest()->offset, 1000);
    EXPECT_EQ(next.StatusOf(entry.id), FileStatus::Received);
    EXPECT_EQ(test::ReadFile(next.Recv("funds.txt")), test::AsText(plain));
    EXPECT_EQ(test::MTime(next.Recv("funds.txt")), kListedDate);
  }
}

// The master pauses after a few chunks: the receiver's timer writes what is
// held once it is a second old, so a station killed in the pause has every
// byte it took on disk. A write the disk refuses then ends the receive as
// one refused at a chunk does.
TEST(ReceiveCrashTest, ChunksHeldThroughAPauseAreWrittenOnceASecondOld) {
  const Bytes plain = test::RandomBytes(9500, 14);
  const FileDirEntry entry = Entry("paused.txt", 4, FF_AUTO, static_cast<uint32_t>(plain.size()));
  test::ReceiveStation s;
  s.receiver_.SetWriteBatchBytes(256 * 1024);
  s.Dir({entry});
  s.receiver_.RequestNextFile();
  s.Begin(entry.id);
  EXPECT_FALSE(s.receiver_.MillisUntilHeldChunksDue()) << "nothing held yet";
  s.Data(entry.id, 0, std::span(plain).first(1000));
  s.clock_.Advance(300);
  s.Data(entry.id, 1000, std::span(plain).subspan(1000, 1000));
  EXPECT_EQ(s.receiver_.MillisUntilHeldChunksDue(), kReceiveBatchMs - 300) << "from the first chunk held";
  EXPECT_EQ(std::filesystem::file_size(s.Recv("paused.txt")), 0u);

  s.clock_.Advance(kReceiveBatchMs - 300 - 1);
  EXPECT_EQ(s.receiver_.WriteHeldChunks(), 1u) << "due in a millisecond";
  EXPECT_EQ(std::filesystem::file_size(s.Recv("paused.txt")), 0u);
  s.clock_.Advance(1);
  EXPECT_FALSE(s.receiver_.WriteHeldChunks()) << "nothing held any more";
  EXPECT_EQ(test::ReadFile(s.Recv("paused.txt")), test::AsText(plain).substr(0, 2000));
  EXPECT_EQ(test::MTime(s.Recv("paused.txt")), kListedDate) << "resumed from its length after a crash";

  s.Data(entry.id, 2000, std::span(plain).subspan(2000, 1000));
  s.fs_.fail_write_at = s.fs_.writes + 1;
  s.clock_.Advance(kReceiveBatchMs);
  EXPECT_FALSE(s.receiver_.WriteHeldChunks());
  EXPECT_THAT(s.Messages(), ::testing::Contains("写文件 paused.txt 失败!"));
  EXPECT_EQ(s.StatusOf(entry.id), FileStatus::Need);
  EXPECT_FALSE(s.Receive().receive_file);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReceiveFaultTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& p) {
                           std::string name = p.param.label;
                           for (char& c : name) {
                             if (c == ' ') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace veltra
