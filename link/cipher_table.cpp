/*
 * Supplies the packet cipher's table, either the built-in one or one read from an operator's file.
 * LoadCipherTable checks the file's type, reads it within a size limit and has ParseTableText turn
 * the text into words. The outcome is all or nothing: words from a refused file are not mixed with
 * the default. Refusals are logged with a reason that leaves out the file's content.
 */
#include "link/cipher_table.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/regular_file.h"

namespace veltra {
namespace {

constexpr CipherTable kDefaultTable{{
    0x4D2B3717, 0xAEEC1DB8, 0x56951B9E, 0xEADB5220, 0x2164677E, 0x3877728B, 0x9FEC7C1C,
    0x3B38DD56, 0xC3754CCA, 0xF25129F1, 0x203C23E2, 0xC2A38E96, 0x9B088594, 0xF0E209A9,
    0x82BCCE79, 0xBD7D1E3B, 0x557BF0FF, 0x86DFF693, 0x8316071C, 0xF20CFC03, 0x9512DD49,
    0xC430B142, 0x0A0B0D22, 0x338F1694, 0x4F2E3511, 0x3807739F,
}};

// A table file is a few hundred bytes; anything much larger is not one.
constexpr size_t kMaxTableFileSize = 64 * 1024;

struct ParsedTable {
  std::optional<CipherTable> table;
  std::string error;  // why the text was refused; never holds the text itself
};

// The carriage return counts as a blank, so files with CRLF line ends parse like others. A line of
// blanks alone comes back empty and is skipped by the caller.
std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One to eight hexadecimal digits, optionally after "0x", and nothing else.
std::optional<uint32_t> ParseWord(std::string_view text) {
  // The prefix goes only when something follows it: a bare "0x" keeps its x, which is no digit,
  // and is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // Eight digits fill exactly 32 bits, so the shift below cannot push a digit out.
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return std::nullopt;
    // For "1F" the value goes from 0 to 1 and then to 1 * 16 + 15 = 31.
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

ParsedTable ParseTableText(std::string_view text) {
  CipherTable table;
  int count = 0;
  int line_number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = TrimBlanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before comments and blank lines are skipped, so the number in the message matches
    // the line in the file.
    ++line_number;
    if (line.empty() || line.front() == '#') continue;
    const std::optional<uint32_t> word = ParseWord(line);
    if (!word) return {std::nullopt, "第" + std::to_string(line_number) + "行不是十六进制数"};
    // Surplus words are counted but not stored: this keeps the index inside the array and lets the
    // message below give the real count, for example 27.
    if (count < kCipherTableWords) table.S[static_cast<size_t>(count)] = *word;
    ++count;
  }
  if (count != kCipherTableWords) {
    return {std::nullopt, "应有" + std::to_string(kCipherTableWords) + "个数，实有" +
                              std::to_string(count) + "个"};
  }
  return {table, {}};
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
  return ReadRegularFile(path, kMaxTableFileSize);
}

void LogRefused(Logger& log, const std::string& path, const std::string& reason) {
  log.Log("加密表文件%s无效(%s)，继续使用内置加密表!", path.c_str(), reason.c_str());
}

}  // namespace

const CipherTable& DefaultCipherTable() { return kDefaultTable; }

CipherTable LoadCipherTable(const std::string& path, Logger& log) {
  // With the error_code, status reports failure through its result instead of throwing.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  // Only a missing file is silent. A status that fails for another reason, such as a folder
  // without access, has a different type and is logged as unreadable below.
  if (status.type() == std::filesystem::file_type::not_found) return kDefaultTable;
  const std::optional<std::string> text =
      status.type() == std::filesystem::file_type::regular ? ReadSmallFile(path) : std::nullopt;
  if (!text) {
    LogRefused(log, path, "无法读取");
    return kDefaultTable;
  }
  const ParsedTable parsed = ParseTableText(*text);
  if (!parsed.table) {
    LogRefused(log, path, parsed.error);
    return kDefaultTable;
  }
  return *parsed.table;
}

}  // namespace veltra
