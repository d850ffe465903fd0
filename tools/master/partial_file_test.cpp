#include "tools/master/partial_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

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

}  // namespace
}  // namespace veltra
