// The documentation against the tables the programs are built from: every
// key of the settings table in NOVAR.ini(5) and the README, with its default;
// every command of ctl in veltra-stationd(8), the README and --help.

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
#include "hosts/stationd/control_commands.h"
#include "hosts/stationd/stationd_options.h"

namespace veltra {
namespace {

std::string SourceFile(const std::string& relative) {
  std::ifstream in(std::string(VELTRA_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of a man page's section, from its .SH to the next.
std::vector<std::string> ManSection(const std::string& page, const std::string& name) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : Lines(page)) {
    if (line.rfind(".SH", 0) == 0) {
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
  for (const std::string& line : Lines(readme)) {
    if (line.rfind("| `" + name + "` |", 0) != 0) continue;
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 1; i < line.size(); ++i) {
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

// A man page's tag as it reads: "upload NAME..." for .BI upload " NAME...".
std::string PlainTag(std::string tag) {
  tag = tag.substr(tag.find(' ') + 1);
  std::string plain;
  for (size_t i = 0; i < tag.size(); ++i) {
    if (tag[i] == '"') continue;
    if (tag[i] == '\\' && i + 1 < tag.size() && tag[i + 1] == '-') {
      plain += '-';
      ++i;
    } else if (tag[i] == '\\' && i + 2 < tag.size() && tag[i + 1] == 'f') {
      i += 2;
    } else if (tag[i] != ' ' || (!plain.empty() && plain.back() != ' ')) {
      plain += tag[i];
    }
  }
  return plain;
}

// A default as the documents give it.
std::string DocumentedDefault(const SettingRow& row) {
  const std::string value = WrittenValue(row, StationSettings{});
  return value.empty() ? "empty" : value;
}

TEST(DocumentationTest, EverySettingIsInTheManPageWithItsDefault) {
  const std::vector<ManEntry> entries = ManEntries(ManSection(SourceFile("docs/man/NOVAR.ini.5"), "KEYS"));
  std::set<std::string> documented;
  for (const ManEntry& entry : entries) documented.insert(entry.tag);
  for (const SettingRow& row : kSettingRows) {
    const std::string tag = ".B " + std::string(row.key);
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const ManEntry& e) { return e.tag == tag; });
    ASSERT_NE(entry, entries.end()) << row.key << " is missing from NOVAR.ini(5)";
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
    EXPECT_THAT(WithoutBackticks((*cells)[2]), ::testing::StartsWith(DocumentedDefault(row))) << row.key;
  }
}

TEST(DocumentationTest, EveryControlCommandIsInTheManPageTheReadmeAndTheHelp) {
  std::set<std::string> documented;
  for (const ManEntry& entry : ManEntries(ManSection(SourceFile("docs/man/veltra-stationd.8"), "COMMANDS"))) {
    documented.insert(PlainTag(entry.tag));
  }
  const std::optional<std::vector<std::string>> ctl = ReadmeRow(SourceFile("README.md"), "ctl COMMAND...");
  ASSERT_TRUE(ctl) << "the README's option table has no ctl row";
  const std::string usage = StationdUsage();
  for (const ControlCommandRow& row : ControlCommands()) {
    const std::string line = ControlCommandLine(row);
    EXPECT_EQ(documented.erase(line), 1u) << line << " is missing from veltra-stationd(8)";
    EXPECT_THAT((*ctl)[1], ::testing::HasSubstr("`" + line + "`")) << line;
    EXPECT_THAT(usage, ::testing::HasSubstr("  " + line + " ")) << line;
  }
  EXPECT_THAT(documented, ::testing::IsEmpty()) << "commands ctl does not know";
}

}  // namespace
}  // namespace veltra
