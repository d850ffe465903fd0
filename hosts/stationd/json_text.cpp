/*
 * Builds JSON text value by value and places the commas itself. Each value and each key first
 * passes BeforeValue, which knows from after_key_ whether a key is waiting for its value, and from
 * the top of filled_ whether the innermost bracket already holds something. The caller closes what
 * it opens and follows each key with a value.
 */
#include "hosts/stationd/json_text.h"

#include <cstdio>

namespace veltra {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 character at text[at] (Unicode's
// table 3-7: no overlong forms, no surrogates, nothing past U+10FFFF); 0 when
// the bytes there are none.
size_t CharacterLength(std::string_view text, size_t at) {
  // Unsigned, because a plain char may be negative for bytes from 0x80 up and would fail the range
  // checks.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The second byte's range narrows for some leads: E0 80 80 would be an overlong form, and ED
    // A0 80 the surrogate U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    // F4 90 80 80 would be U+110000, one past the last character.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Comes before the later bytes are read, so a character cut off at the end counts as malformed.
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
  }
  return length;
}

void AppendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
    out += escape;
    return;
  }
  out += static_cast<char>(c);
}

}  // namespace

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (size_t at = 0; at < utf8.size();) {
    const size_t length = CharacterLength(utf8, at);
    if (length == 0) {
      out += kReplacement;
      // Skips one byte only, as the next may begin a good character: FF 41 becomes U+FFFD and "A".
      ++at;
    } else if (length == 1) {
      AppendEscaped(out, static_cast<unsigned char>(utf8[at]));
      ++at;
    } else {
      out.append(utf8.substr(at, length));
      at += length;
    }
  }
  return out + "\"";
}

void JsonText::BeforeValue() {
  // The comma was settled when the key was written, so its value takes none.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!filled_.empty()) {
    if (filled_.back()) text_ += ',';
    filled_.back() = true;
  }
}

JsonText& JsonText::Open(char bracket) {
  BeforeValue();
  text_ += bracket;
  filled_.push_back(false);
  return *this;
}

JsonText& JsonText::Close(char bracket) {
  text_ += bracket;
  // The outer level was marked as filled when this bracket opened, so the next value there gets
  // its comma, as in [[],1].
  filled_.pop_back();
  return *this;
}

JsonText& JsonText::Key(std::string_view name) {
  BeforeValue();
  text_ += JsonString(name) + ':';
  after_key_ = true;
  return *this;
}

JsonText& JsonText::String(std::string_view utf8) {
  BeforeValue();
  text_ += JsonString(utf8);
  return *this;
}

JsonText& JsonText::Number(int64_t value) {
  BeforeValue();
  text_ += std::to_string(value);
  return *this;
}

JsonText& JsonText::Bool(bool value) {
  BeforeValue();
  text_ += value ? "true" : "false";
  return *this;
}

JsonText& JsonText::Null() {
  BeforeValue();
  text_ += "null";
  return *this;
}

}  // namespace veltra
