// The outbox manifest's lines.

#include "tools/master/outbox_manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace veltra {
namespace {

using ::testing::HasSubstr;

TEST(OutboxManifestTest, NamesWordsQuotesAndComments) {
  // The lines mix a CRLF ending, a tab, leading and trailing blanks, and a last line with no
  // newline; none of these may end up in a name or a word.
  const OutboxManifest m = ParseOutboxManifest(
      "# comment\n"
      "report.txt gzip\r\n"
      "  notice.txt\topen  gzip \n"
      "\"year end.xls\" manual open\n"
      "plain.txt\n"
      "\n"
      "odd.txt zip\n"
      "\"open quote gzip\n"
      "last.txt manual");
  // The odd.txt line counts although its word is unknown; the line with the open quote gives no
  // entry.
  ASSERT_EQ(m.files.size(), 6u);
  const auto flags = [&](const char* name) { return m.files.at(name); };
  EXPECT_TRUE(flags("report.txt").gzip);
  EXPECT_FALSE(flags("report.txt").open);
  EXPECT_TRUE(flags("notice.txt").open && flags("notice.txt").gzip && !flags("notice.txt").manual);
  EXPECT_TRUE(flags("year end.xls").manual && flags("year end.xls").open);
  EXPECT_FALSE(flags("plain.txt").gzip || flags("plain.txt").open || flags("plain.txt").manual);
  EXPECT_FALSE(flags("odd.txt").gzip);
  EXPECT_TRUE(flags("last.txt").manual);
  ASSERT_EQ(m.complaints.size(), 2u);
  EXPECT_THAT(m.complaints[0], HasSubstr("line 7: unknown word zip"));
  EXPECT_THAT(m.complaints[1], HasSubstr("line 8: no file name"));
}

}  // namespace
}  // namespace veltra
