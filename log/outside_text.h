#pragma once
// Texts that came from outside (the master's notices, file names,
// certificate subjects, library error details) are logged through Escaped:
// a CR, LF or other control character in them would let the sender write
// what looks like a line of the station's own, or hide part of one.

#include <string>
#include <string_view>

namespace veltra {

// The text with every control character shown as a visible escape: C0
// controls and DEL as \xNN, the C1 controls of UTF-8 as \u00NN. Everything
// else, invalid UTF-8 included, stays as it is.
[[nodiscard]] std::string Escaped(std::string_view text);

}  // namespace veltra
