#pragma once
// The station's texts are UTF-8 inside the program and GBK at its edges: the
// configuration file, the log files and every text on the wire. GBK is
// decoded as GB18030, its superset, so every GBK byte sequence is understood.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veltra {

// Nothing when the text holds a sequence that the other encoding cannot take.
std::optional<std::string> Utf8ToGbk(std::string_view utf8);
std::optional<std::string> GbkToUtf8(std::string_view gbk);

// Never fails: every sequence that cannot be converted becomes '?'.
std::string Utf8ToGbkLossy(std::string_view utf8);
std::string GbkToUtf8Lossy(std::string_view gbk);

// Length in bytes of the GBK character that starts at text[0]: 1, 2 or 4;
// 1 for a byte that starts no valid sequence.
size_t GbkCharLength(std::string_view text);

// The longest prefix of a GBK text of at most max_bytes bytes that does not
// split a character.
std::string_view GbkPrefix(std::string_view gbk, size_t max_bytes);

// The text without leading and trailing white space, cut on GBK character
// boundaries (a trail byte that happens to equal a blank is never cut).
std::string_view TrimGbk(std::string_view gbk);

}  // namespace veltra
