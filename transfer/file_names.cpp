/*
 * Turns name fields from the wire into text, checks names before they are used on the disk, and
 * builds and recognises the names of temporary copies.
 */
#include "transfer/file_names.h"

#include <algorithm>

#include "text/gbk_text.h"

namespace veltra {
namespace {

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<WireName> ReadWireName(std::span<const uint8_t> field) {
  if (field.empty()) return std::nullopt;
  const auto* begin = reinterpret_cast<const char*>(field.data());
  // The last byte is never searched or copied: a 64-byte field without a NUL yields its first 63
  // bytes.
  const size_t limit = field.size() - 1;
  const size_t length = std::find(begin, begin + limit, '\0') - begin;
  WireName name;
  name.gbk.assign(begin, length);
  // ASCII is the same text in both encodings; most names need no converter.
  if (IsAscii(name.gbk)) {
    name.utf8 = name.gbk;
    return name;
  }
  std::optional<std::string> utf8 = GbkToUtf8(name.gbk);
  if (!utf8) return std::nullopt;
  name.utf8 = std::move(*utf8);
  return name;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // A control character (a line end above all) would reach the disk and every
  // log line that names the file.
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control characters
    // without this cast, refusing every non-ASCII name.
    const auto byte = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F;
  });
}

// "a.txt" becomes ".a.txt.part", or ".a.txt.gz.part" for the gzip copy, so the two never share a
// file.
std::string TempCopyName(std::string_view name, bool gzip) {
  std::string temp = ".";
  temp += name;
  if (gzip) temp += ".gz";
  temp += ".part";
  return temp;
}

bool IsTempCopyName(std::string_view name) {
  constexpr std::string_view kSuffix = ".part";
  // The bare suffix ".part" is refused, having no name before it; the length check also keeps the
  // substr below in range.
  if (name.size() <= kSuffix.size() || name.front() != '.') return false;
  const std::string_view end = name.substr(name.size() - kSuffix.size());
  return std::equal(end.begin(), end.end(), kSuffix.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b; });
}

// A path ending in a slash gives an empty name.
std::string_view BareFileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace veltra
