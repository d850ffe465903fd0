/*
 * Checks that regular files open or are read whole, and that folders, FIFOs, devices and refused
 * links are turned away with the right OpenEnd. Both tests build their entries in a temporary
 * folder and confirm at the end that the FIFO was not released.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/guarded_fifo.h"
#include "tests/support/temp_dir.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;

// What each kind of entry gives for a read and for a creating write, with
// and without following links. Nothing is ever waited on, and nothing but a
// plain file is opened or made.
TEST(RegularFileTest, OnlyPlainFilesOpenAndNothingWaits) {
  test::TempDir dir;
  test::WriteFile(dir / "file", "bytes");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  const test::GuardedFifo fifo(dir / "fifo");
  ASSERT_TRUE(fifo.made());
  struct Case {
    const char* name;
    int flags;
    Links links;
    OpenEnd end;
  };
  // Without O_TRUNC, the write case on the existing file leaves its bytes alone.
  const int create = O_WRONLY | O_CREAT | O_APPEND;
  const Case cases[] = {
      {"file", O_RDONLY, Links::DoNotFollow, OpenEnd::Opened},
      {"file", create, Links::DoNotFollow, OpenEnd::Opened},
      {"missing", O_RDONLY, Links::Follow, OpenEnd::Missing},
      {"new", create, Links::DoNotFollow, OpenEnd::Opened},
      {"folder", O_RDONLY, Links::Follow, OpenEnd::NotRegular},
      {"fifo", O_RDONLY, Links::Follow, OpenEnd::NotRegular},
      {"fifo", create, Links::Follow, OpenEnd::NotRegular},
      {"link", O_RDONLY, Links::Follow, OpenEnd::Opened},
      {"link", O_RDONLY, Links::DoNotFollow, OpenEnd::NotRegular},
      {"dangling", create, Links::DoNotFollow, OpenEnd::NotRegular},
      {"/dev/null", O_RDONLY, Links::Follow, OpenEnd::NotRegular},
      {"missing/file", create, Links::DoNotFollow, OpenEnd::Missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.flags == O_RDONLY ? " read" : " write") +
                 (c.links == Links::Follow ? ", following links" : ""));
    // An absolute name is used as it stands, to reach a real device; the others are placed in the
    // temporary folder.
    const std::string path = c.name[0] == '/' ? std::string(c.name) : (dir / c.name).string();
    const OpenedFile opened = OpenRegularFile(path, c.flags, c.links);
    EXPECT_EQ(opened.end, c.end);
    // A descriptor must come back exactly when the end is Opened, so no refusal hands one out.
    EXPECT_EQ(static_cast<bool>(opened.fd), c.end == OpenEnd::Opened);
    if (opened.fd) {
      EXPECT_EQ(::fcntl(opened.fd.get(), F_GETFL) & O_NONBLOCK, 0) << "blocking again once open";
    }
  }
  // O_CREAT could have made the target, but the look before the open sees the link itself and
  // refuses it.
  EXPECT_FALSE(fs::exists(dir / "nowhere")) << "nothing made through a link";
  EXPECT_FALSE(fifo.released());
}

TEST(RegularFileTest, SmallFilesAreReadWholeWithinTheirLimit) {
  test::TempDir dir;
  test::WriteFile(dir / "file", "0123456789");
  const test::GuardedFifo fifo(dir / "fifo");
  // Reused throughout, as ReadRegularFile overwrites it on each call.
  OpenEnd end = OpenEnd::Opened;
  // The limit is inclusive: 0 + 10 bytes is not above 10, and the next read of 0 bytes ends the
  // file.
  EXPECT_EQ(ReadRegularFile((dir / "file").string(), 10, &end), "0123456789");
  EXPECT_EQ(end, OpenEnd::Opened);
  // With a limit of 9 the first read already exceeds it, so nothing is returned, not a cut text.
  EXPECT_FALSE(ReadRegularFile((dir / "file").string(), 9, &end));
  EXPECT_EQ(end, OpenEnd::Failed);
  EXPECT_FALSE(ReadRegularFile(fifo.path().string(), 10, &end));
  EXPECT_EQ(end, OpenEnd::NotRegular);
  EXPECT_FALSE(ReadRegularFile((dir / "missing").string(), 10, &end));
  EXPECT_EQ(end, OpenEnd::Missing);
  EXPECT_FALSE(fifo.released());
}

}  // namespace
}  // namespace veltra
