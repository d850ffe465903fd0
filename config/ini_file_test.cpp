/*
 * Pins how IniFile parses, changes and saves its text. Most tests build a file with FromBytes,
 * look values up or set them, and compare the resulting bytes. The saving tests work in a
 * temporary folder on the real file system, and FailingStep wraps that system to make one chosen
 * step of a save fail. A last test feeds pseudo-random bytes through parsing and writing.
 */
#include "config/ini_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "text/gbk_text.h"
#include "tests/support/temp_dir.h"

namespace veltra {
namespace {

// The text is a std::string and not a C string, so that a case can hold a NUL byte.
struct ReadCase {
  const char* name;
  std::string file;
  const char* key;
  const char* expected;  // nullptr: the key reads as missing
};

class IniReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniReadTest, ReadsValueByProfileRules) {
  const ReadCase& c = GetParam();
  const IniFile file = IniFile::FromBytes(c.file);
  const auto value = file.GetRaw("CONFIG", c.key);
  if (c.expected == nullptr) {
    EXPECT_FALSE(value.has_value());
  } else {
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, c.expected);
  }
}

// Blanks are trimmed before the quotes are taken off and not again afterwards, so " 12 3 " keeps
// its inner blanks. There is no special rule for comments: ";IPNu" is simply another key. Only the
// first CONFIG section is searched, so a key in the second one is missing.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniReadTest,
    ::testing::Values(
        ReadCase{"plain", "[CONFIG]\r\nIPNu=123\r\n", "IPNu", "123"},
        ReadCase{"key_case", "[config]\r\nipnu=123\r\n", "IPNu", "123"},
        ReadCase{"blanks", "[CONFIG]\r\n  IPNu \t=  123 \t\r\n", "IPNu", "123"},
        ReadCase{"double_quotes", "[CONFIG]\nIPNu= \" 12 3 \" \n", "IPNu", " 12 3 "},
        ReadCase{"single_quotes", "[CONFIG]\nIPNu='abc'\n", "IPNu", "abc"},
        ReadCase{"unpaired_quote", "[CONFIG]\nIPNu=\"abc\n", "IPNu", "\"abc"},
        ReadCase{"empty_value", "[CONFIG]\nIPNu=\n", "IPNu", ""},
        ReadCase{"first_duplicate_wins", "[CONFIG]\nIPNu=1\nIPNu=2\n", "IPNu", "1"},
        ReadCase{"first_section_wins", "[CONFIG]\nA=1\n[CONFIG]\nIPNu=2\n", "IPNu", nullptr},
        ReadCase{"outside_section_ignored", "IPNu=9\n[CONFIG]\nX=1\n", "IPNu", nullptr},
        ReadCase{"other_section_ignored", "[OTHER]\nIPNu=9\n[CONFIG]\n", "IPNu", nullptr},
        ReadCase{"comment_is_no_key", "[CONFIG]\n;IPNu=9\n", "IPNu", nullptr},
        ReadCase{"no_equals", "[CONFIG]\nIPNu\n", "IPNu", nullptr},
        ReadCase{"value_with_equals", "[CONFIG]\nIPNu=a=b\n", "IPNu", "a=b"},
        ReadCase{"nul_ends_value", std::string("[CONFIG]\nIPNu=12\0" "34\n", 17), "IPNu", "12"},
        ReadCase{"lf_only_last_line", "[CONFIG]\nIPNu=7", "IPNu", "7"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(IniFileTest, IntegersByProfileRules) {
  // Only the missing key takes the fallback 1; D and G are there without digits and read as 0. C
  // stops at its first letter, E is held at INT32_MAX, and F shows that a plus sign is accepted.
  const IniFile file = IniFile::FromBytes(
      "[CONFIG]\nA=42\nB=-3\nC=7abc\nD=abc\nE=99999999999\nF= +5 \nG=\n");
  EXPECT_EQ(file.GetInt("CONFIG", "A", 1), 42);
  EXPECT_EQ(file.GetInt("CONFIG", "B", 1), 0);
  EXPECT_EQ(file.GetInt("CONFIG", "C", 1), 7);
  EXPECT_EQ(file.GetInt("CONFIG", "D", 1), 0);
  EXPECT_EQ(file.GetInt("CONFIG", "E", 1), INT32_MAX);
  EXPECT_EQ(file.GetInt("CONFIG", "F", 1), 5);
  EXPECT_EQ(file.GetInt("CONFIG", "G", 1), 0);
  EXPECT_EQ(file.GetInt("CONFIG", "Missing", 1), 1);
}

TEST(IniFileTest, TextIsCutToCapacityOnCharacterBoundaries) {
  // "接收" is four GBK bytes; a capacity of 3 must not split the second character.
  const std::string gbk = *Utf8ToGbk("接收abc");
  const IniFile file = IniFile::FromBytes("[CONFIG]\nP=" + gbk + "\n");
  EXPECT_EQ(file.GetText("CONFIG", "P", "", 3), "接");
  // Two characters of two bytes and one letter fill the five bytes exactly.
  EXPECT_EQ(file.GetText("CONFIG", "P", "", 5), "接收a");
  EXPECT_EQ(file.GetText("CONFIG", "P", "", 63), "接收abc");
  // The fallback is returned as given, without being cut to the capacity of 3.
  EXPECT_EQ(file.GetText("CONFIG", "Missing", "默认", 3), "默认");
}

TEST(IniFileTest, ExistingKeyIsReplacedInItsLineAndOtherLinesStay) {
  const std::string before =
      "; station settings\r\n[Other]\r\nIPNu=keep\r\n[CONFIG]\r\nipnu=old\r\nUnknown = x \r\n\r\n[Tail]\r\nZ=1";
  IniFile file = IniFile::FromBytes(before);
  // The key is looked up in its own section, so the IPNu under [Other] stays, and the replaced
  // line takes the spelling passed in.
  file.Set("CONFIG", "IPNu", "new");
  // A new key goes after the last non-blank line of its section, so the blank line before [Tail]
  // still parts the two.
  file.Set("CONFIG", "Protocol", "2");
  EXPECT_EQ(file.Bytes(),
            "; station settings\r\n[Other]\r\nIPNu=keep\r\n[CONFIG]\r\nIPNu=new\r\nUnknown = x \r\nProtocol=2\r\n\r\n"
            "[Tail]\r\nZ=1");
}

TEST(IniFileTest, MissingSectionIsAppended) {
  // The last line has no end and must get one before the header can follow. It takes "\n", the
  // first line end found in the file, while the empty file below falls back to CRLF.
  IniFile file = IniFile::FromBytes("[Other]\nA=1");
  file.Set("CONFIG", "IPNu", "5");
  EXPECT_EQ(file.Bytes(), "[Other]\nA=1\n[CONFIG]\nIPNu=5\n");
  IniFile empty;
  empty.Set("CONFIG", "IPNu", "5");
  EXPECT_EQ(empty.Bytes(), "[CONFIG]\r\nIPNu=5\r\n");
}

// A last line ending in a lone CR: the line end the writer gives it must not
// join that CR into a CRLF, or the file read back means something else.
TEST(IniFileTest, KeySetAfterALastLineEndingInCarriageReturnReadsBack) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // Each text has an earlier line ending in a bare "\n", which makes LF the file's line end.
  // Without one the default would be CRLF and the lone CR would not be put to the test.
  const Case cases[] = {
      // The header without its bracket is no CONFIG section; with an LF it
      // would become one, empty, in front of the section holding the key.
      {"broken_header", "\n[CONFIG\r", "\n[CONFIG\r\r\n[CONFIG]\nIPNu=5\n"},
      {"value_line", "[CONFIG]\nA=1\r", "[CONFIG]\nA=1\r\r\nIPNu=5\n"},
  };
  for (const Case& c : cases) {
    IniFile file = IniFile::FromBytes(c.before);
    file.Set("CONFIG", "IPNu", "5");
    EXPECT_EQ(file.Bytes(), c.after) << c.name;
    const IniFile again = IniFile::FromBytes(file.Bytes());
    EXPECT_EQ(again.GetRaw("CONFIG", "IPNu"), "5") << c.name;
    // The lines that were there keep their meaning.
    EXPECT_EQ(again.GetRaw("CONFIG", "A"), IniFile::FromBytes(c.before).GetRaw("CONFIG", "A")) << c.name;
  }
}

TEST(IniFileTest, ValuesAreStoredAsGbk) {
  IniFile file;
  file.Set("CONFIG", "RecvFilePath", "/data/接收/");
  EXPECT_EQ(file.Bytes(), "[CONFIG]\r\nRecvFilePath=" + *Utf8ToGbk("/data/接收/") + "\r\n");
  EXPECT_EQ(file.GetText("CONFIG", "RecvFilePath", "", 63), "/data/接收/");
}

TEST(IniFileTest, SaveAndLoadRoundTripAndMissingFolderFails) {
  test::TempDir dir;
  IniFile file;
  file.Set("CONFIG", "IPNu", "77");
  ASSERT_TRUE(file.Save(LocalFileSystem(), (dir / "a.ini").string()));
  EXPECT_EQ(IniFile::Load(LocalFileSystem(), (dir / "a.ini").string()).GetRaw("CONFIG", "IPNu"), "77");
  // The temporary has become the file by the rename, so nothing is left beside it.
  EXPECT_FALSE(std::filesystem::exists(dir / "a.ini.tmp"));
  const IniSaveResult failed = file.Save(LocalFileSystem(), (dir / "missing" / "a.ini").string());
  EXPECT_FALSE(failed.ok);
  // The temporary is created in the same folder as the target, so a missing folder already fails
  // at that step and the reason names the temporary.
  EXPECT_NE(failed.reason.find("missing/a.ini.tmp"), std::string::npos) << failed.reason;
  EXPECT_NE(failed.reason.find(std::strerror(ENOENT)), std::string::npos) << failed.reason;
  EXPECT_FALSE(IniFile::Load(LocalFileSystem(), (dir / "none.ini").string()).GetRaw("CONFIG", "IPNu").has_value());
}

// A file system that fails one step of a save with EIO.
class FailingStep final : public ForwardingFileSystem {
 public:
  enum class Step { Create, Write, Rename, SyncFolder };
  explicit FailingStep(Step step) : ForwardingFileSystem(LocalFileSystem()), step_(step) {}

  // For Step::Write the creation succeeds but hands out a file that refuses its first Append, so
  // Save gets past this step and fails at the next.
  std::unique_ptr<WritableFile> Create(const std::string& path) override {
    if (step_ == Step::Create) return Fail<std::unique_ptr<WritableFile>>(nullptr);
    if (step_ != Step::Write) return ForwardingFileSystem::Create(path);
    struct Unwritable final : WritableFile {
      using WritableFile::WritableFile;
      bool Append(std::span<const uint8_t>) override { return Fail(false); }
      std::optional<int64_t> Length() override { return 0; }
      bool Truncate(int64_t) override { return true; }
      bool SetTimes(int64_t) override { return true; }
      bool Sync() override { return true; }
      // Save copies errno before it closes the file, so the reason does not depend on what Close
      // does.
      bool Close() override { return true; }
      bool IsOpen() const override { return true; }
    };
    return std::make_unique<Unwritable>(path);
  }
  int Rename(const std::string& from, const std::string& to) override {
    // Rename hands back the error number itself, so unlike the other steps it does not go through
    // errno.
    return step_ == Step::Rename ? EIO : ForwardingFileSystem::Rename(from, to);
  }
  bool SyncFolder(const std::string& path) override {
    return step_ == Step::SyncFolder ? Fail(false) : ForwardingFileSystem::SyncFolder(path);
  }

 private:
  // Sets errno just before returning, because Save reads it right after the failed call. It is a
  // template to serve both a null file pointer and a false.
  template <class T>
  static T Fail(T result) {
    errno = EIO;
    return result;
  }
  Step step_;
};

// A failed step is named with the system's reason, and the file as it was
// stays whole until the rename replaces it.
TEST(IniFileTest, EachFailedStepOfASaveIsNamedAndLeavesTheOldFile) {
  using Step = FailingStep::Step;
  test::TempDir dir;
  const std::string path = (dir / "a.ini").string();
  IniFile file;
  file.Set("CONFIG", "IPNu", "new");
  const std::pair<Step, std::string> cases[] = {{Step::Create, "创建临时文件" + path + ".tmp失败："},
                                                {Step::Write, "写入临时文件" + path + ".tmp失败："},
                                                {Step::Rename, "以" + path + ".tmp替换" + path + "失败："},
                                                {Step::SyncFolder, "将" + path + "写入磁盘失败："}};
  for (const auto& [step, reason] : cases) {
    SCOPED_TRACE(reason);
    // The old file is put back for each case, because the SyncFolder case really replaces it.
    test::WriteFile(dir / "a.ini", "[CONFIG]\r\nIPNu=old\r\n");
    FailingStep fs(step);
    const IniSaveResult saved = file.Save(fs, path);
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.reason, reason + std::strerror(EIO));
    // The folder is synced after the rename, so a failure there already finds the new content in
    // place; the three earlier steps leave the old.
    EXPECT_EQ(IniFile::Load(fs, path).GetRaw("CONFIG", "IPNu"), step == Step::SyncFolder ? "new" : "old");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.ini.tmp"));
  }
}

TEST(IniFileTest, BinaryGarbageNeverCrashes) {
  // A fixed seed makes each run use the same bytes, so a failure can be repeated.
  uint32_t seed = 12345;
  for (int round = 0; round < 500; ++round) {
    std::string bytes = "[CONFIG]\n";
    for (int i = 0; i < 300; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Takes bits 16 to 23, since the low bits of such a generator repeat after short periods.
      bytes.push_back(static_cast<char>(seed >> 16));
    }
    IniFile file = IniFile::FromBytes(bytes);
    // The results are not compared; reading just has to get through whatever the bytes hold.
    file.GetText("CONFIG", "IPNu", "", 15);
    file.GetInt("CONFIG", "Protocol", 1);
    file.Set("CONFIG", "IPNu", "1");
    // The section header is the first line, so the key set there must be found again however the
    // garbage after it splits into lines.
    EXPECT_EQ(IniFile::FromBytes(file.Bytes()).GetRaw("CONFIG", "IPNu"), "1");
  }
}

}  // namespace
}  // namespace veltra
