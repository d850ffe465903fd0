/*
 * Converts text between UTF-8 and GBK through iconv, and cuts GBK text without splitting
 * characters. The four conversion functions share one path: Convert opens a Converter for the
 * call, and Run either stops at the first bad sequence or replaces it. The cutting functions use
 * no iconv: they step through the text with GbkCharLength and return views into the caller's
 * bytes, which must outlive them.
 */
#include "text/gbk_text.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace veltra {
namespace {

constexpr const char* kGbk = "GB18030";
constexpr const char* kUtf8 = "UTF-8";

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open reports failure as -1, not null, so a null test would miss it.
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of input; on an unconvertible or incomplete sequence either
  // fails or, when lossy, writes '?' and skips one byte.
  std::optional<std::string> Run(std::string_view input, bool lossy) {
    if (!ok()) return std::nullopt;
    std::string out;
    std::vector<char> chunk(4 * input.size() + 16);
    char* in = const_cast<char*>(input.data());
    size_t in_left = input.size();
    while (in_left > 0) {
      char* dst = chunk.data();
      size_t dst_left = chunk.size();
      const size_t rc = iconv(cd_, &in, &in_left, &dst, &dst_left);
      out.append(chunk.data(), static_cast<size_t>(dst - chunk.data()));
      if (rc != static_cast<size_t>(-1)) continue;
      // A full chunk is no error: its output is already in out, and the next pass goes on from
      // where in now points.
      if (errno == E2BIG) continue;
      if (!lossy) return std::nullopt;
      out.push_back('?');
      ++in;
      --in_left;
      // Puts the converter back in its initial state, so the failed sequence does not affect the
      // bytes after it.
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  iconv_t cd_;
};

std::optional<std::string> Convert(const char* to, const char* from, std::string_view text, bool lossy) {
  // Empty text succeeds without a converter, even where iconv_open would fail.
  if (text.empty()) return std::string();
  Converter converter(to, from);
  return converter.Run(text, lossy);
}

bool InRange(unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

}  // namespace

std::optional<std::string> Utf8ToGbk(std::string_view utf8) { return Convert(kGbk, kUtf8, utf8, false); }
std::optional<std::string> GbkToUtf8(std::string_view gbk) { return Convert(kUtf8, kGbk, gbk, false); }
std::string Utf8ToGbkLossy(std::string_view utf8) { return Convert(kGbk, kUtf8, utf8, true).value_or(""); }
std::string GbkToUtf8Lossy(std::string_view gbk) { return Convert(kUtf8, kGbk, gbk, true).value_or(""); }

size_t GbkCharLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x81 || b0 == 0xFF || text.size() < 2) return 1;
  const auto b1 = static_cast<unsigned char>(text[1]);
  if (InRange(b1, 0x40, 0x7E) || InRange(b1, 0x80, 0xFE)) return 2;
  // 81 30 81 30 counts as four bytes; 81 30 with nothing after it falls through to 1.
  if (InRange(b1, 0x30, 0x39) && text.size() >= 4 && InRange(static_cast<unsigned char>(text[2]), 0x81, 0xFE) &&
      InRange(static_cast<unsigned char>(text[3]), 0x30, 0x39)) {
    return 4;
  }
  return 1;
}

std::string_view GbkPrefix(std::string_view gbk, size_t max_bytes) {
  size_t end = 0;
  while (end < gbk.size()) {
    const size_t len = GbkCharLength(gbk.substr(end));
    // With two 2-byte characters and max_bytes 3, the first fits and 2 + 2 > 3 stops the loop: 2
    // bytes are kept.
    if (end + len > max_bytes) break;
    end += len;
  }
  return gbk.substr(0, end);
}

std::string_view TrimGbk(std::string_view gbk) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  size_t begin = 0;
  while (begin < gbk.size() && is_blank(gbk[begin])) ++begin;
  // Walk forward by characters so that the end is always on a boundary.
  size_t end = begin;
  size_t pos = begin;
  while (pos < gbk.size()) {
    const size_t len = GbkCharLength(gbk.substr(pos));
    // Blanks move pos but not end, so inner ones survive: " a b " gives begin 1, end 4 and the
    // text "a b".
    if (len > 1 || !is_blank(gbk[pos])) end = pos + len;
    pos += len;
  }
  return gbk.substr(begin, end - begin);
}

}  // namespace veltra
