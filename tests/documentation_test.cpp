// The documentation against the tables the programs are built from: every
// key of the settings table in NOVAR.ini(5) and the README, with its default;
// every option and every command of ctl in veltra-stationd(8), the README
// and --help.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/station_settings.h"
#include "hosts/common/host_options.h"
#include "hosts/stationd/control_commands.h"
#include "hosts/stationd/init_command.h"
#include "hosts/stationd/stationd_usage.h"
#include "tests/support/station_against_master.h"

namespace veltra {
namespace {

// Reads the man pages and the README from the source tree at run time and compares them with the
// tables of rows the programs use. Text flows from a whole file to a section's lines, then to
// tagged entries or table cells, and finally to plain strings that can be compared with a row. The
// tests that collect a set of documented names strike out each one a row accounts for, so whatever
// is left is documented but unknown to the program. Tests share no state; each one reads its
// documents afresh.
std::string SourceFile(const std::string& relative) {
  // A file that cannot be opened gives an empty string and no error here; the tests then report
  // its entries as missing.
  std::ifstream in(std::string(VELTRA_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of a man page's section, from its .SH to the next.
std::vector<std::string> ManSection(const std::string& page, const std::string& name) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : test::LinesOf(page)) {
    if (line.rfind(".SH", 0) == 0) {
      // The whole line must match, so a heading with quotes or trailing blanks does not open the
      // section. Any other .SH line closes it.
      inside = line == ".SH " + name;
      continue;
    }
    if (inside) section.push_back(line);
  }
  return section;
}

// The tagged paragraphs (.TP) of a section: tag line, then the body joined
// with blanks.
struct ManEntry {
  std::string tag;
  std::string body;
};

std::vector<ManEntry> ManEntries(const std::vector<std::string>& section) {
  std::vector<ManEntry> entries;
  // Set between a .TP and the line after it, because man takes that next line as the tag.
  bool want_tag = false;
  for (const std::string& line : section) {
    if (line == ".TP") {
      want_tag = true;
    } else if (want_tag) {
      entries.push_back({line, ""});
      want_tag = false;
    } else if (!entries.empty() && line.rfind(".PP", 0) != 0) {
      entries.back().body += (entries.back().body.empty() ? "" : " ") + line;
    }
  }
  return entries;
}

// The cells of the README's table rows whose first cell is `name`.
std::optional<std::vector<std::string>> ReadmeRow(const std::string& readme, const std::string& name) {
  for (const std::string& line : test::LinesOf(readme)) {
    // The closing backtick and bar are part of the match, so a name that is only the beginning of
    // a longer one does not match. The first matching row wins.
    if (line.rfind("| `" + name + "` |", 0) != 0) continue;
    std::vector<std::string> cells;
    std::string cell;
    // Starts after the leading bar, and each later bar ends a cell: "| `A` | b | c |" gives `A`, b
    // and c, with the backticks kept.
    for (size_t i = 1; i < line.size(); ++i) {
      // A bar written as \| is text inside a cell, not its end; the backslash stays in the cell.
      if (line[i] == '|' && line[i - 1] != '\\') {
        cells.push_back(cell.substr(cell.find_first_not_of(' ')));
        cell.clear();
      } else {
        cell += line[i];
      }
    }
    for (std::string& c : cells) c.erase(c.find_last_not_of(' ') + 1);
    return cells;
  }
  return std::nullopt;
}

std::string WithoutBackticks(std::string text) {
  std::erase(text, '`');
  return text;
}

// A man page's line as it reads: "upload NAME..." for .BI upload " NAME...".
// The arguments of .B and .I are joined with blanks, those of the macros
// that alternate fonts (.BI, .BR, ...) without.
std::string PlainTag(const std::string& line) {
  std::vector<std::string> args;
  std::string arg;
  bool quoted = false;
  // A line without a blank has no arguments, so the loop does not run and the result is empty.
  for (size_t i = line.find(' ') == std::string::npos ? line.size() : line.find(' ') + 1; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == ' ' && !quoted) {
      if (!arg.empty()) args.push_back(arg);
      arg.clear();
    } else if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
      arg += '-';
      ++i;
    } else if (line[i] == '\\' && i + 2 < line.size() && line[i + 1] == 'f') {
      // Skips a font change such as \fB: two characters here and the third by the loop's own step.
      i += 2;
    } else {
      arg += line[i];
    }
  }
  if (!arg.empty()) args.push_back(arg);
  const std::string macro = line.substr(0, line.find(' '));
  const std::string glue = macro == ".B" || macro == ".I" ? " " : "";
  std::string plain;
  for (const std::string& a : args) plain += (plain.empty() ? "" : glue) + a;
  return plain;
}

// A default as the documents give it.
std::string DocumentedDefault(const SettingRow& row) {
  // Taken from a default-constructed StationSettings, so a changed default fails the tests until
  // the documents follow.
  const std::string value = WrittenValue(row, StationSettings{});
  return value.empty() ? "empty" : value;
}

TEST(DocumentationTest, EverySettingIsInTheManPageWithItsDefault) {
  const std::vector<ManEntry> entries = ManEntries(ManSection(SourceFile("docs/man/NOVAR.ini.5"), "KEYS"));
  std::set<std::string> documented;
  for (const ManEntry& entry : entries) documented.insert(entry.tag);
  for (const SettingRow& row : kSettingRows) {
    // Compared with the raw tag line, so a key has to be written as ".B KEY" without escapes.
    const std::string tag = ".B " + std::string(row.key);
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const ManEntry& e) { return e.tag == tag; });
    ASSERT_NE(entry, entries.end()) << row.key << " is missing from NOVAR.ini(5)";
    // The default has to close the entry; a sentence added after it fails the test.
    EXPECT_THAT(entry->body, ::testing::EndsWith("Default: " + DocumentedDefault(row) + ".")) << row.key;
    documented.erase(tag);
  }
  EXPECT_THAT(documented, ::testing::IsEmpty()) << "keys the station does not read";
}

TEST(DocumentationTest, EverySettingIsInTheReadmeWithItsDefault) {
  const std::string readme = SourceFile("README.md");
  for (const SettingRow& row : kSettingRows) {
    const std::optional<std::vector<std::string>> cells = ReadmeRow(readme, std::string(row.key));
    ASSERT_TRUE(cells) << row.key << " is missing from the README's table";
    ASSERT_EQ(cells->size(), 3u) << row.key;
    // Only the beginning of the third cell is compared, so an explanation may follow the default.
    EXPECT_THAT(WithoutBackticks((*cells)[2]), ::testing::StartsWith(DocumentedDefault(row))) << row.key;
  }
}

// The first cells of the README's table of veltra-stationd's options, as
// they read: "--cert soft|NAME", and "--version" and "--help" apart.
std::set<std::string> ReadmeOptions(const std::string& readme) {
  std::set<std::string> options;
  bool inside = false;
  for (const std::string& line : test::LinesOf(readme)) {
    if (line == "| Option | Meaning |") inside = true;
    if (!inside) continue;
    if (line.rfind("|", 0) != 0) break;
    // Cuts at a bar with blanks around it. The escaped bar in "--cert soft\|NAME" has a backslash
    // before it and does not end the cell.
    const std::string first = line.substr(2, line.find(" | ", 2) - 2);
    // Takes each pair of backticks as one option, so a cell with `--version` and `--help` gives
    // two.
    for (size_t open = first.find('`'); open != std::string::npos; open = first.find('`', open)) {
      const size_t close = first.find('`', open + 1);
      std::string option = first.substr(open + 1, close - open - 1);
      // Removes only the backslash, turning "soft\|NAME" into "soft|NAME" as the option's row has
      // it.
      for (size_t at; (at = option.find("\\|")) != std::string::npos;) option.erase(at, 1);
      options.insert(option);
      open = close + 1;
    }
  }
  return options;
}

TEST(DocumentationTest, EveryOptionIsInTheManPageTheReadmeAndTheHelp) {
  const std::string page = SourceFile("docs/man/veltra-stationd.8");
  std::set<std::string> documented;
  for (const ManEntry& entry : ManEntries(ManSection(page, "OPTIONS"))) {
    std::string tag = PlainTag(entry.tag);
    // A tag naming several options, such as "--version, --help", is split at each comma; the last
    // piece is inserted after the loop.
    for (size_t comma; (comma = tag.find(", ")) != std::string::npos; tag.erase(0, comma + 2)) {
      documented.insert(tag.substr(0, comma));
    }
    documented.insert(tag);
  }
  std::string synopsis;
  for (const std::string& line : ManSection(page, "SYNOPSIS")) synopsis += line + " ";
  std::set<std::string> readme = ReadmeOptions(SourceFile("README.md"));
  const std::string service_help = StationdUsage();
  for (const OptionRow& row : HostOptionRows()) {
    const std::string line = OptionLine(row);
    SCOPED_TRACE(line);
    // Rows of other hosts are skipped before anything is struck out, so documenting one of them
    // for the station shows up as a leftover below.
    if (!TakenBy(row, Host::Service)) continue;
    // The blanks on both sides keep an option from matching as the beginning of a longer one.
    EXPECT_THAT(service_help, ::testing::HasSubstr("  " + line + " "));
    EXPECT_EQ(readme.erase(line), 1u) << "missing from the README's table";
    // Rows without leading dashes are looked for by name in the synopsis, not among the tagged
    // options.
    if (row.name.rfind("--", 0) == 0) {
      EXPECT_EQ(documented.erase(line), 1u) << "missing from veltra-stationd(8)'s options";
    } else {
      EXPECT_THAT(synopsis, ::testing::HasSubstr(std::string(row.name))) << "missing from veltra-stationd(8)'s synopsis";
    }
  }
  EXPECT_THAT(documented, ::testing::IsEmpty()) << "options the station does not take";
  EXPECT_THAT(readme, ::testing::IsEmpty()) << "options the station does not take";
}

TEST(DocumentationTest, EveryControlCommandIsInTheManPageTheReadmeAndTheHelp) {
  std::set<std::string> documented;
  for (const ManEntry& entry : ManEntries(ManSection(SourceFile("docs/man/veltra-stationd.8"), "COMMANDS"))) {
    documented.insert(PlainTag(entry.tag));
  }
  const std::optional<std::vector<std::string>> ctl = ReadmeRow(SourceFile("README.md"), "ctl COMMAND...");
  // Must stop the test here, as the loop below dereferences the row.
  ASSERT_TRUE(ctl) << "the README's option table has no ctl row";
  const std::string usage = StationdUsage();
  for (const ControlCommandRow& row : ControlCommands()) {
    const std::string line = ControlCommandLine(row);
    EXPECT_EQ(documented.erase(line), 1u) << line << " is missing from veltra-stationd(8)";
    // The backticks make the match exact: a command that only begins a longer one is not taken as
    // present.
    EXPECT_THAT((*ctl)[1], ::testing::HasSubstr("`" + line + "`")) << line;
    EXPECT_THAT(usage, ::testing::HasSubstr("  " + line + " ")) << line;
  }
  EXPECT_THAT(documented, ::testing::IsEmpty()) << "commands ctl does not know";
}

TEST(DocumentationTest, EveryOptionOfInitIsInTheManPageTheReadmeAndTheHelp) {
  const std::string page = SourceFile("docs/man/veltra-stationd.8");
  std::set<std::string> documented;
  for (const ManEntry& entry : ManEntries(ManSection(page, "INIT"))) documented.insert(PlainTag(entry.tag));
  std::string synopsis;
  // The .B put in front lets PlainTag resolve escapes and quotes in a plain synopsis line, its
  // words joined by single blanks.
  for (const std::string& line : ManSection(page, "SYNOPSIS")) synopsis += PlainTag(".B " + line) + " ";
  const std::string readme = SourceFile("README.md");
  const std::string usage = StationdUsage();
  for (const InitOptionRow& row : InitOptionRows()) {
    const std::string line = InitOptionLine(row);
    SCOPED_TRACE(line);
    EXPECT_EQ(documented.erase(line), 1u) << "missing from veltra-stationd(8)'s INIT";
    // Optional ones must stand in brackets in the synopsis, here and in the help.
    EXPECT_THAT(synopsis, ::testing::HasSubstr(row.required ? line : "[" + line + "]"));
    EXPECT_THAT(usage, ::testing::HasSubstr("  " + line + " "));
    EXPECT_THAT(usage, ::testing::HasSubstr(row.required ? " " + line : "[" + line + "]"));
    // The README is held only to the option's name followed by a blank, not to its whole line.
    EXPECT_THAT(readme, ::testing::HasSubstr(std::string(row.name) + " "));
  }
  EXPECT_THAT(documented, ::testing::IsEmpty()) << "options init does not take";
}

}  // namespace
}  // namespace veltra
