/*
 * Runs Escaped over a table of inputs and expected outputs.
 */
#include "log/outside_text.h"

#include <gtest/gtest.h>

namespace veltra {
namespace {

// The explicit length 12 carries the text past its embedded NUL. C2 A0 lies just above the C1
// range and the last C2 has no second byte, so both stay.
TEST(EscapedTest, ControlCharactersBecomeVisibleAndTheRestStays) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"主站特别提示 ok", "主站特别提示 ok"},
      {"a\r\n12:00:00  小站端与服务器连接成功", "a\\x0D\\x0A12:00:00  小站端与服务器连接成功"},
      {std::string("nul\0tab\tdel\x7F", 12), "nul\\x00tab\\x09del\\x7F"},
      {"esc\x1b[2J", "esc\\x1B[2J"},
      {"next line\xC2\x85here", "next line\\u0085here"},
      {"\xC2\xA0 kept, lone \xC2", "\xC2\xA0 kept, lone \xC2"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(Escaped(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace veltra
