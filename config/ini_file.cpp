#include "config/ini_file.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "text/gbk_text.h"

namespace veltra {
namespace {

// Far beyond any configuration; a larger file is taken for none.
constexpr size_t kMaxIniFileSize = 1024 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    // Only ASCII letters are folded, by hand, so the result does not depend on the locale.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The section name of a header line "[name]", or nothing for other lines.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = TrimBlanks(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  line.remove_prefix(1);
  const size_t close = line.find(']');
  // Without a ']' close is npos and the rest of the line is the name, so "[CONFIG" opens CONFIG
  // too. Text after the ']' is ignored. "[CONFIG\r" is another name, as a CR is not trimmed as a
  // blank.
  return TrimBlanks(line.substr(0, close));
}

// The key of a "key=value" line, or nothing.
std::optional<std::string_view> KeyOf(std::string_view line) {
  // The first '=' ends the key, so "IPNu=a=b" has the value "a=b". Comment lines get no special
  // treatment: ";IPNu=9" has the key ";IPNu", which matches no lookup for IPNu.
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return TrimBlanks(line.substr(0, eq));
}

std::string_view ValueOf(std::string_view line) {
  // Expects a line with '=' in it, which holds for the lines FindKey returns.
  std::string_view value = line.substr(line.find('=') + 1);
  // Profile values are C strings: nothing after a NUL counts.
  value = value.substr(0, value.find('\0'));
  value = TrimBlanks(value);
  // The size test keeps a lone quote from counting as both ends. One pair is removed after the
  // trimming, so blanks inside the quotes stay part of the value.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// The end a line without one gets when a line is written after it. A line
// whose text ends in a CR gets CRLF: an LF alone would join that CR into a
// CRLF, and the file read back would hold another line (a header "[CONFIG\r"
// would turn into "[CONFIG", a second CONFIG section in front of the one
// the key was written to).
std::string EndAfter(std::string_view text, const std::string& eol) {
  return !text.empty() && text.back() == '\r' ? std::string("\r\n") : eol;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// The reason names the step and the file, then the system's error text.
IniSaveResult SaveFailed(std::string step, int error) {
  step += "失败：";
  step += std::strerror(error);
  return IniSaveResult{false, step};
}

}  // namespace

IniFile IniFile::FromBytes(std::string_view bytes) {
  IniFile file;
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    Line line;
    if (nl == std::string_view::npos) {
      line.text = std::string(bytes);
      bytes = {};
    } else {
      // Just one CR belongs to the line end: "A\r\r\n" becomes the text "A\r" with a CRLF. A CR
      // without an LF stays in the text, so text and end together always add up to the input.
      const bool crlf = nl > 0 && bytes[nl - 1] == '\r';
      line.text = std::string(bytes.substr(0, crlf ? nl - 1 : nl));
      line.end = crlf ? "\r\n" : "\n";
      bytes.remove_prefix(nl + 1);
    }
    file.lines_.push_back(std::move(line));
  }
  return file;
}

// Only a plain file is read (the file system opens nothing else, and never
// waits on a FIFO), and none larger than the limit.
IniFile IniFile::Load(FileSystem& fs, const std::string& path) {
  const std::unique_ptr<ReadableFile> in = fs.OpenForRead(path);
  if (!in) return IniFile();
  std::string bytes;
  std::array<uint8_t, 4096> block;
  // A read that fails keeps what came before it.
  while (const std::optional<size_t> n = in->ReadAt(static_cast<int64_t>(bytes.size()), block)) {
    if (*n == 0) break;
    bytes.append(reinterpret_cast<const char*>(block.data()), *n);
    if (bytes.size() > kMaxIniFileSize) return IniFile();
  }
  return FromBytes(bytes);
}

std::optional<IniFile::Span> IniFile::FindSection(std::string_view section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    const auto name = SectionName(lines_[i].text);
    if (!name || !EqualsNoCase(*name, section)) continue;
    // The section runs to the next header or the end of the file. The span holds indexes into
    // lines_, so it is out of date once a line is inserted before its end.
    size_t end = i + 1;
    while (end < lines_.size() && !SectionName(lines_[end].text)) ++end;
    return Span{i, end};
  }
  return std::nullopt;
}

std::optional<size_t> IniFile::FindKey(const Span& span, std::string_view key) const {
  for (size_t i = span.header + 1; i < span.end; ++i) {
    const auto k = KeyOf(lines_[i].text);
    if (k && EqualsNoCase(*k, key)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> IniFile::GetRaw(std::string_view section, std::string_view key) const {
  const auto span = FindSection(section);
  if (!span) return std::nullopt;
  const auto index = FindKey(*span, key);
  if (!index) return std::nullopt;
  return std::string(ValueOf(lines_[*index].text));
}

std::string IniFile::GetText(std::string_view section, std::string_view key, std::string_view fallback,
                             size_t capacity) const {
  const auto raw = GetRaw(section, key);
  // The fallback is already UTF-8 and is returned whole; capacity applies only to a value from the
  // file.
  if (!raw) return std::string(fallback);
  return GbkToUtf8Lossy(GbkPrefix(*raw, capacity));
}

int32_t IniFile::GetInt(std::string_view section, std::string_view key, int32_t fallback) const {
  const auto raw = GetRaw(section, key);
  if (!raw) return fallback;
  std::string_view digits(*raw);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // With 64 bits the next step cannot overflow: value is at most INT32_MAX before it, and ten
  // times that plus 9 still fits. The loop stops at the first other character, so "7abc" gives 7
  // and "abc" gives 0.
  int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) {
      value = INT32_MAX;
      break;
    }
  }
  return negative ? 0 : static_cast<int32_t>(value);
}

std::string IniFile::DefaultLineEnd() const {
  // The first line that has an end decides for new lines, so a file with LF keeps LF; a file with
  // no line end at all gets CRLF.
  for (const Line& line : lines_) {
    if (!line.end.empty()) return line.end;
  }
  return "\r\n";
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view utf8_value) {
  const std::string text = std::string(key) + "=" + Utf8ToGbkLossy(utf8_value);
  const std::string eol = DefaultLineEnd();
  auto span = FindSection(section);
  if (!span) {
    // Without an end on the last line the new header would run on behind its text, and no section
    // would be found there.
    if (!lines_.empty() && lines_.back().end.empty()) lines_.back().end = EndAfter(lines_.back().text, eol);
    lines_.push_back({'[' + std::string(section) + "]", eol});
    span = Span{lines_.size() - 1, lines_.size()};
  }
  if (const auto index = FindKey(*span, key)) {
    // Only the text changes and the line keeps its own end. The key takes the caller's spelling,
    // so "ipnu=old" becomes "IPNu=new".
    lines_[*index].text = text;
    return;
  }
  // A new key goes after the section's last non-blank line.
  size_t at = span->end;
  while (at > span->header + 1 && TrimBlanks(lines_[at - 1].text).empty()) --at;
  if (lines_[at - 1].end.empty()) lines_[at - 1].end = EndAfter(lines_[at - 1].text, eol);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), Line{text, eol});
}

std::string IniFile::Bytes() const {
  std::string bytes;
  for (const Line& line : lines_) {
    bytes += line.text;
    bytes += line.end;
  }
  return bytes;
}

IniSaveResult IniFile::Save(FileSystem& fs, const std::string& path) const {
  const std::string temp = path + ".tmp";
  auto failed = [&fs, &temp](std::string step, int error) {
    fs.Remove(temp);
    return SaveFailed(std::move(step), error);
  };
  const std::unique_ptr<WritableFile> out = fs.Create(temp);
  if (!out) return failed("创建临时文件" + temp, errno);
  const std::string bytes = Bytes();
  if (!out->Append({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}) || !out->Sync()) {
    const int error = errno;
    out->Close();
    return failed("写入临时文件" + temp, error);
  }
  if (!out->Close()) return failed("写入临时文件" + temp, errno);
  if (const int error = fs.Rename(temp, path); error != 0) return failed("以" + temp + "替换" + path, error);
  // The rename is on the disk only once the folder is synced.
  if (!fs.SyncFolder(FolderOf(path))) return SaveFailed("将" + path + "写入磁盘", errno);
  return IniSaveResult{true, {}};
}

}  // namespace veltra
