/*
 * Checks LoadCipherTable against real files in a temporary folder: a missing file, valid variants,
 * malformed texts and a path that is not a file. Each test compares the returned table with the
 * default or with a second, different table, and then takes the captured log lines to see whether
 * the load was silent or logged exactly one refusal.
 */
#include "link/cipher_table.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "link/codec_test_fixture.h"

namespace veltra::test {
namespace {

using ::testing::IsEmpty;

class CipherTableTest : public CodecTest {
 protected:
  std::string TablePath() const { return (temp_ / "cfg" / "cipher-table").string(); }

  // The fixture's base creates only bin and log, so the cfg folder has to be made before the file.
  void WriteTable(std::string_view text) {
    std::filesystem::create_directories(temp_ / "cfg");
    WriteFile(TablePath(), text);
  }

  // The words of a table in the file's format, with a comment heading.
  static std::string TableText(const CipherTable& table, const char* line_end = "\n") {
    std::string text = std::string("# packet cipher table") + line_end;
    for (const uint32_t word : table.S) {
      char line[16];
      std::snprintf(line, sizeof line, "0x%08X", word);
      text += line;
      text += line_end;
    }
    return text;
  }

  static CipherTable SomeOtherTable() {
    CipherTable table;
    // Unsigned multiplication wraps, so the words are 0x9E3779B9, 0x3C6EF372 and so on, giving a
    // table that can be told from the default.
    for (size_t i = 0; i < table.S.size(); ++i) table.S[i] = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
    return table;
  }
};

TEST_F(CipherTableTest, MissingFileSilentlyMeansTheDefault) {
  EXPECT_EQ(LoadCipherTable(TablePath(), log_), DefaultCipherTable());
  EXPECT_THAT(TakeLogLines(), IsEmpty());
}

TEST_F(CipherTableTest, ValidFileReplacesTheDefault) {
  for (const char* line_end : {"\n", "\r\n"}) {
    WriteTable(TableText(SomeOtherTable(), line_end) + "\n# end\n");
    EXPECT_EQ(LoadCipherTable(TablePath(), log_), SomeOtherTable());
  }
  // Blanks around a word, a lower-case word and one without the prefix are words too.
  std::string text = TableText(SomeOtherTable());
  // The heading contains no "0x", so this hits the first word. Two blanks take the prefix's place
  // and leave eight digits with blanks in front.
  text.replace(text.find("0x"), 2, "  ");
  WriteTable(text + "\n");
  EXPECT_EQ(LoadCipherTable(TablePath(), log_), SomeOtherTable());
  EXPECT_THAT(TakeLogLines(), IsEmpty());
}

TEST_F(CipherTableTest, MalformedFileIsRefusedWholeWithOneLine) {
  const std::string good = TableText(SomeOtherTable());
  struct Case {
    const char* name;
    std::string text;
  };
  // The last line of good has 11 characters: "0x", eight digits and the newline. Cutting 11
  // removes the last word whole, and cutting 1 removes only its newline so that text can follow on
  // the same line. Cutting 3 and adding a NUL and "F" keeps the word at eight characters, so the
  // NUL alone is what makes it invalid.
  const Case cases[] = {
      {"empty", ""},
      {"one word short", good.substr(0, good.size() - 11)},
      {"one word too many", good + "0x00000001\n"},
      {"bad digit", good.substr(0, good.size() - 11) + "0x0000000G\n"},
      {"nine digits", good.substr(0, good.size() - 11) + "0x123456789\n"},
      {"junk behind a word", good.substr(0, good.size() - 1) + " junk\n"},
      {"junk after the table", good + "junk\n"},
      {"comment behind a word", good.substr(0, good.size() - 1) + " # S25\n"},
      {"bare prefix", good.substr(0, good.size() - 11) + "0x\n"},
      {"nul byte", good.substr(0, good.size() - 3) + std::string(1, '\0') + "F\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTable(c.text);
    EXPECT_EQ(LoadCipherTable(TablePath(), log_), DefaultCipherTable());
    const std::vector<std::string> lines = TakeLogLines();
    // Fatal on a mismatch, because the checks below read lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("加密表文件" + TablePath() + "无效(", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("继续使用内置加密表!"), std::string::npos) << lines[0];
    // The table's words are never written to the log.
    for (const uint32_t word : SomeOtherTable().S) {
      char hex[16];
      // Printed without "0x", so the search finds a word logged with or without the prefix.
      std::snprintf(hex, sizeof hex, "%08X", word);
      EXPECT_EQ(lines[0].find(hex), std::string::npos);
    }
  }
}

TEST_F(CipherTableTest, UnreadableTableIsRefusedWithOneLine) {
  std::filesystem::create_directories(TablePath());  // a folder where the file should be
  EXPECT_EQ(LoadCipherTable(TablePath(), log_), DefaultCipherTable());
  EXPECT_THAT(TakeLogLines(),
              testing::ElementsAre("加密表文件" + TablePath() + "无效(无法读取)，继续使用内置加密表!"));
}

}  // namespace
}  // namespace veltra::test
