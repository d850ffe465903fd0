#pragma once
// An INI text file read and written by the rules of the platform's profile
// functions: section and key names match without regard to ASCII case, values
// lose their surrounding blanks and one pair of enclosing quotes, the first of
// duplicate sections and keys counts, and writing a key replaces its line or
// appends it to its section while every other line stays byte for byte.
// The file's bytes are GBK; values are handed out and taken as UTF-8.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace veltra {

// How writing the file ended: ok, or the step that failed with the system's
// reason, for the operator.
struct IniSaveResult {
  bool ok = false;
  std::string reason;  // UTF-8; empty when ok
  explicit operator bool() const { return ok; }
};

class IniFile {
 public:
  IniFile() = default;
  static IniFile FromBytes(std::string_view bytes);
  // A missing or unreadable file gives an empty one.
  static IniFile Load(FileSystem& fs, const std::string& path);

  // The raw GBK value, trimmed and unquoted; nothing when the key is missing.
  std::optional<std::string> GetRaw(std::string_view section, std::string_view key) const;
  // A text value cut to capacity GBK bytes on a character boundary, as UTF-8.
  std::string GetText(std::string_view section, std::string_view key, std::string_view fallback,
                      size_t capacity) const;
  // A decimal integer; negative numbers and text without digits read as 0.
  int32_t GetInt(std::string_view section, std::string_view key, int32_t fallback) const;

  void Set(std::string_view section, std::string_view key, std::string_view utf8_value);

  std::string Bytes() const;
  // Writes the whole file through a temporary beside it, so a failed write
  // never leaves half a file: on failure the old file stays as it was.
  [[nodiscard]] IniSaveResult Save(FileSystem& fs, const std::string& path) const;

 private:
  struct Line {
    std::string text;  // without its line end
    std::string end;   // "\r\n", "\n" or "" for a last line without one
  };
  struct Span {
    size_t header;  // index of the section's header line
    size_t end;     // one past its last line
  };

  std::optional<Span> FindSection(std::string_view section) const;
  std::optional<size_t> FindKey(const Span& span, std::string_view key) const;
  std::string DefaultLineEnd() const;

  std::vector<Line> lines_;
};

}  // namespace veltra
