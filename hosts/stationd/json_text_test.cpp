/*
 * Compares JsonString's literal, quotes included, with the exact expected bytes, then builds one
 * nested document through JsonText and compares its whole line, so a misplaced comma or a changed
 * escape fails.
 */
#include "hosts/stationd/json_text.h"

#include <gtest/gtest.h>

namespace veltra {
namespace {

// Bad UTF-8 gives one U+FFFD (EF BF BD) for each offending byte, not one for the whole sequence:
// the cut E6 8E becomes two, the surrogate ED A0 80 three.
TEST(JsonTextTest, StringsAreEscapedAndAlwaysValidUtf8) {
  struct Case {
    const char* name;
    // A std::string, since the nul case carries its length of 3; a plain char pointer would end
    // that text after the "a".
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "report.txt", "\"report.txt\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line ends and tab", "a\r\nb\tc", "\"a\\r\\nb\\tc\""},
      {"other controls", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001F\\u007F\""},
      {"nul", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"chinese", "接收完毕", "\"接收完毕\""},
      {"four bytes", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"stray continuation", "a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"cut character", "a\xE6\x8E", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"GBK bytes", "\xBD\xD3", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonString(c.in), c.out);
  }
}

TEST(JsonTextTest, ObjectsAndArraysAreSeparatedByCommas) {
  JsonText json;
  json.BeginObject();
  json.Key("link").String("up");
  json.Key("ready").Bool(true);
  json.Key("line").Null();
  json.Key("files").BeginArray();
  json.BeginObject().Key("size").Number(-1).EndObject();
  // 4294967295 is 2^32 - 1, past a signed 32-bit integer, so narrowing it on the way would show
  // here as -1.
  json.BeginObject().Key("size").Number(4294967295).EndObject();
  json.EndArray();
  json.Key("none").BeginArray().EndArray();
  json.EndObject();
  EXPECT_EQ(json.Line(),
            "{\"link\":\"up\",\"ready\":true,\"line\":null,\"files\":[{\"size\":-1},{\"size\":4294967295}],"
            "\"none\":[]}\n");
}

}  // namespace
}  // namespace veltra
