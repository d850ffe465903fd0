#include "tools/master/partial_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/master/block_writer.h"

namespace veltra {
namespace {

std::vector<uint8_t> Bytes(size_t count, uint8_t seed) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed + i / 4093);
  return bytes;
}

UniqueFd OpenFile(const std::filesystem::path& path, int flags) {
  return UniqueFd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
}

std::string Content(const std::filesystem::path& path) { return test::ReadFile(path); }

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Chunks of an upload's size resumed after a kept prefix: what reaches the
// file, at whatever point it is closed, is the prefix and every chunk in
// order, whether a chunk crosses the gathering limit or not.
TEST(PartialFile, ChunksLandAfterTheResumedPrefixInOrder) {
  test::TempDir dir;
  const auto path = dir / "partial";
  const std::string prefix = "kept prefix";
  test::WriteFile(path, prefix);
  std::string expected = prefix;
  {
    PartialFile file;
    file.Open(OpenFile(path, O_RDWR), static_cast<uint32_t>(prefix.size()));
    // 400 chunks of 4074 bytes: the gathering limit is crossed inside a
    // chunk, and the written bytes are handed to the disk once on the way.
    for (int i = 0; i < 400; ++i) {
      const std::vector<uint8_t> chunk = Bytes(4074, static_cast<uint8_t>(i));
      ASSERT_TRUE(file.Append(chunk));
      expected += AsText(chunk);
    }
    EXPECT_LT(Content(path).size(), expected.size()) << "the last chunks are still gathered";
    EXPECT_EQ(Content(path), expected.substr(0, Content(path).size()));
  }  // closed: the rest is written
  EXPECT_TRUE(Content(path) == expected);
}

TEST(PartialFile, FlushWritesWhatIsGatheredAndMovingCloses) {
  test::TempDir dir;
  const auto first = dir / "first", second = dir / "second";
  PartialFile file;
  file.Open(OpenFile(first, O_RDWR | O_CREAT), 0);
  ASSERT_TRUE(file.Append(Bytes(10, 1)));
  ASSERT_TRUE(file.Flush());
  EXPECT_EQ(Content(first), AsText(Bytes(10, 1)));

  ASSERT_TRUE(file.Append(Bytes(5, 2)));
  PartialFile other;
  other.Open(OpenFile(second, O_RDWR | O_CREAT), 0);
  ASSERT_TRUE(other.Append(Bytes(7, 3)));
  other = std::move(file);  // second is closed, and written first
  EXPECT_EQ(Content(second), AsText(Bytes(7, 3)));
  other.Close();
  EXPECT_EQ(Content(first), AsText(Bytes(10, 1)) + AsText(Bytes(5, 2)));
  EXPECT_FALSE(other.IsOpen());
}

// A write the file refuses is reported, once the gathered bytes are written.
TEST(PartialFile, ARefusedWriteIsReported) {
  test::TempDir dir;
  const auto path = dir / "read only";
  test::WriteFile(path, "");
  PartialFile file;
  file.Open(OpenFile(path, O_RDONLY), 0);
  EXPECT_TRUE(file.Append(Bytes(100, 4))) << "gathered, not yet written";
  errno = 0;
  EXPECT_FALSE(file.Flush());
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(file.Append(Bytes(PartialFile::kGatherBytes, 5)));
}

// A copy big enough for its writes to go to the writer thread meets a file
// size limit part way: the failure is reported by a later call, at the
// latest by the Flush before the sync, and the file holds what was appended
// up to the limit.
TEST(PartialFile, AFailedBackgroundWriteIsReportedByTheFlush) {
  test::TempDir dir;
  const auto path = dir / "partial";
  test::WriteFile(path, "");
  constexpr rlim_t kLimit = 300 * 1024;
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Past the limit a write fails with EFBIG instead of raising SIGXFSZ.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  limit.rlim_cur = kLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);

  std::string appended;
  bool flushed = true;
  {
    PartialFile file;
    file.Open(OpenFile(path, O_RDWR), 0);
    bool failed = false;
    for (int i = 0; i < 256 && !failed; ++i) {  // 1 MB in 4 KB chunks
      const std::vector<uint8_t> chunk = Bytes(4096, static_cast<uint8_t>(i));
      appended += AsText(chunk);
      failed = !file.Append(chunk);
    }
    errno = 0;
    flushed = file.Flush();
    EXPECT_EQ(errno, EFBIG);
  }
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(flushed);
  const std::string written = Content(path);
  EXPECT_EQ(written.size(), kLimit);
  EXPECT_TRUE(written == appended.substr(0, written.size()));
}

// Blocks queued faster than they are written wait for room, and land in
// order at their offsets, with syncs along the way; the buffers come back
// for reuse.
TEST(BlockWriter, QueuedBlocksLandInOrderAndTheirBuffersComeBack) {
  test::TempDir dir;
  const auto path = dir / "blocks";
  UniqueFd fd = OpenFile(path, O_RDWR | O_CREAT);
  ASSERT_TRUE(fd);
  std::string expected;
  {
    BlockWriter writer(fd.get(), 0);
    uint32_t at = 0;
    // More than the queue holds (Submit has to wait for the writer) and
    // more than one sync's worth.
    while (at < BlockWriter::kSyncBytes + 2 * BlockWriter::kQueuedBytesLimit) {
      std::vector<uint8_t> block = writer.TakeSpare();
      const std::vector<uint8_t> bytes = Bytes(64 * 1024, static_cast<uint8_t>(at / 65536));
      block.assign(bytes.begin(), bytes.end());
      expected += AsText(bytes);
      ASSERT_TRUE(writer.Submit(std::move(block), at));
      at += 64 * 1024;
    }
    ASSERT_TRUE(writer.Drain());
    EXPECT_TRUE(Content(path) == expected);
    EXPECT_GE(writer.TakeSpare().capacity(), 64u * 1024) << "a written buffer is offered again";
  }
}

}  // namespace
}  // namespace veltra
