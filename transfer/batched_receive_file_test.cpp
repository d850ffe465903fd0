#include "transfer/batched_receive_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "transfer/receive_test_fixture.h"

namespace veltra {
namespace {

using test::Bytes;

constexpr int64_t kStamp = test::kListedDate;
constexpr int64_t kBegun = kStamp + kBeginStampOffset;

class BatchedReceiveFileTest : public ::testing::Test {
 protected:
  // A file of end bytes, written in batches of 10.
  std::unique_ptr<BatchedReceiveFile> Open(int64_t end) {
    OpenFailure failure = OpenFailure::None;
    auto file = std::make_unique<BatchedReceiveFile>(fs_.OpenForAppend(path_.string(), failure), kStamp, end,
                                                     clock_, 10);
    EXPECT_TRUE(file->SetTimes(kBegun));
    return file;
  }
  uintmax_t OnDisk() const { return std::filesystem::file_size(path_); }
  std::optional<int64_t> Stamp() const { return test::MTime(path_); }

  test::TempDir dir_;
  std::filesystem::path path_ = dir_ / "f.dat";
  test::TestClock clock_;
  FileSystem& fs_ = LocalFileSystem();
};

TEST_F(BatchedReceiveFileTest, WritesEachBatchStampedAndTheLastChunkAtOnce) {
  const Bytes bytes = test::RandomBytes(25, 1);
  auto file = Open(25);
  const auto chunk = [&](size_t at, size_t n) { return file->Append(std::span(bytes).subspan(at, n)); };

  ASSERT_TRUE(chunk(0, 4));
  ASSERT_TRUE(chunk(4, 4));
  EXPECT_EQ(file->Length(), 8);
  EXPECT_EQ(OnDisk(), 0u) << "held in memory";
  EXPECT_EQ(Stamp(), kBegun) << "as the begin left it: resumed from its length, 0";

  ASSERT_TRUE(chunk(8, 4));
  EXPECT_EQ(OnDisk(), 12u);
  EXPECT_EQ(Stamp(), kStamp);

  ASSERT_TRUE(chunk(12, 4));
  EXPECT_EQ(OnDisk(), 12u);
  ASSERT_TRUE(chunk(16, 9));  // 25: the listed end
  EXPECT_EQ(OnDisk(), 25u);
  EXPECT_EQ(Stamp(), kStamp);
  EXPECT_EQ(test::ReadFile(path_), test::AsText(bytes));
  EXPECT_TRUE(file->Close());
}

TEST_F(BatchedReceiveFileTest, HeldBytesWaitASecondAtMost) {
  auto file = Open(1000);
  ASSERT_TRUE(file->Append(Bytes(3, 'a')));
  clock_.Advance(kReceiveBatchMs - 1);
  ASSERT_TRUE(file->Append(Bytes(3, 'b')));
  EXPECT_EQ(OnDisk(), 0u);
  clock_.Advance(1);
  ASSERT_TRUE(file->Append(Bytes(3, 'c')));
  EXPECT_EQ(test::ReadFile(path_), "aaabbbccc");
  EXPECT_EQ(Stamp(), kStamp);
}

// A master that pauses sends no next chunk: what is held is written once it
// is due all the same, by whoever asks (the receiver's timer).
TEST_F(BatchedReceiveFileTest, HeldBytesAreWrittenWhenDueWithoutAnotherChunk) {
  auto file = Open(1000);
  EXPECT_FALSE(file->MillisUntilDue()) << "nothing held";
  ASSERT_TRUE(file->Append(Bytes(3, 'a')));
  EXPECT_EQ(file->MillisUntilDue(), kReceiveBatchMs);
  clock_.Advance(400);
  ASSERT_TRUE(file->Append(Bytes(3, 'b')));
  EXPECT_EQ(file->MillisUntilDue(), kReceiveBatchMs - 400) << "counted from the first byte held";
  EXPECT_TRUE(file->WriteIfDue());
  EXPECT_EQ(OnDisk(), 0u) << "not due yet";
  clock_.Advance(kReceiveBatchMs - 400);
  EXPECT_EQ(file->MillisUntilDue(), 0u);
  EXPECT_TRUE(file->WriteIfDue());
  EXPECT_EQ(test::ReadFile(path_), "aaabbb");
  EXPECT_EQ(Stamp(), kStamp) << "stamped to be resumed from its length";
  EXPECT_FALSE(file->MillisUntilDue());

  std::filesystem::resize_file(path_, 2);  // cut by someone else: not written at the wrong offset
  ASSERT_TRUE(file->Append(Bytes(3, 'c')));
  clock_.Advance(kReceiveBatchMs);
  EXPECT_FALSE(file->WriteIfDue());
  EXPECT_EQ(test::ReadFile(path_), "aa");
}

// Every way the file is let go puts what is held on disk, stamped so that it
// is resumed from its length; a cut inside the held bytes touches no disk.
TEST_F(BatchedReceiveFileTest, CloseAndCutsKeepTheCopyAPrefixStampedForResuming) {
  auto file = Open(100);
  ASSERT_TRUE(file->Append(Bytes(12, 'a')));  // written: 12
  ASSERT_TRUE(file->Append(Bytes(5, 'b')));
  ASSERT_TRUE(file->Truncate(14));  // inside the held bytes
  EXPECT_EQ(file->Length(), 14);
  EXPECT_EQ(OnDisk(), 12u);
  ASSERT_TRUE(file->Truncate(6));  // into the written ones
  EXPECT_EQ(OnDisk(), 6u);
  EXPECT_EQ(Stamp(), kStamp);
  ASSERT_TRUE(file->Append(Bytes(3, 'c')));
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(test::ReadFile(path_), "aaaaaaccc");
  EXPECT_EQ(Stamp(), kStamp);

  // Destroyed without a close, as by an owner that only lets it go.
  file = Open(100);
  ASSERT_TRUE(file->Append(Bytes(2, 'd')));
  file.reset();
  EXPECT_EQ(test::ReadFile(path_), "aaaaaacccdd");
  EXPECT_EQ(Stamp(), kStamp);
}

// Appended to a file that someone else has cut, a batch would land at the
// wrong offset: it is not written, and the file is not taken for whole.
TEST_F(BatchedReceiveFileTest, FileCutBySomeoneElseIsNeverWrittenAtTheWrongOffset) {
  auto file = Open(100);
  ASSERT_TRUE(file->Append(Bytes(10, 'a')));
  std::filesystem::resize_file(path_, 4);
  ASSERT_TRUE(file->Append(Bytes(6, 'b')));
  EXPECT_FALSE(file->Append(Bytes(6, 'c')));
  EXPECT_EQ(test::ReadFile(path_), "aaaa");
  EXPECT_EQ(file->Length(), 4) << "asked of the disk again";
  EXPECT_FALSE(file->Sync());
}

}  // namespace
}  // namespace veltra
