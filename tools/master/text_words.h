#pragma once
// Words of a line of text separated by blanks (spaces, tabs, a carriage
// return), as the control commands and the outbox manifest are written.

#include <string_view>

namespace veltra {

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

inline std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

// The next word of text, which is advanced past it; empty at the end.
inline std::string_view NextWord(std::string_view& text) {
  text = SkipBlanks(text);
  size_t end = 0;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  const std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

}  // namespace veltra
