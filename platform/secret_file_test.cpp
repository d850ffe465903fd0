/*
 * Runs ReadSecretFile and IsOpenToOthers on real files in a temporary directory, one for each
 * pairing of content and mode, then on a missing path and a folder.
 */
#include "platform/secret_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;

TEST(SecretFileTest, OnlyTheFirstLineOfAFileOfTheOwnersAlone) {
  struct Case {
    const char* name;
    const char* content;
    mode_t mode;
    bool ok;
    const char* text;
  };
  const Case cases[] = {
      {"line end", "s3cret\nsecond\n", 0600, true, "s3cret"},
      {"CRLF", "s3cret\r\nsecond\r\n", 0400, true, "s3cret"},
      {"no line end", "s3cret", 0600, true, "s3cret"},
      {"empty", "", 0600, true, ""},
      {"group may read", "s3cret\n", 0640, false, ""},
      {"others may read", "s3cret\n", 0604, false, ""},
      {"group may write", "s3cret\n", 0620, false, ""},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.name;
    test::WriteFile(file, c.content);
    // Set after the write: the mode at creation depends on the umask, and 0400 would bar an
    // ordinary owner from writing the content.
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const SecretFileRead read = ReadSecretFile(file.string());
    EXPECT_EQ(read.ok, c.ok);
    EXPECT_EQ(read.text.view(), c.text);
    EXPECT_EQ(IsOpenToOthers(file.string()), (c.mode & 077) != 0);
  }
  EXPECT_FALSE(ReadSecretFile((dir / "missing").string()).ok);
  EXPECT_FALSE(IsOpenToOthers((dir / "missing").string()));
  // With mode 0700 the folder passes the permission test, so its refusal comes from the
  // regular-file check.
  fs::create_directory(dir / "folder");
  ::chmod((dir / "folder").c_str(), 0700);
  EXPECT_FALSE(ReadSecretFile((dir / "folder").string()).ok);
}

}  // namespace
}  // namespace veltra
