/*
 * Runs the station number check over a table of accepted and refused numbers, among them both
 * sides of the length limit.
 */
#include "tools/master/station_number.h"

#include <gtest/gtest.h>

#include <string>

namespace veltra {
namespace {

TEST(StationNumberTest, OnlyShortNamesOfSafeCharactersAreStations) {
  struct Case {
    // A std::string keeps the zero byte of one case below, where a C string would end at "47" and
    // pass. That literal is split because "\011" would read as one octal escape.
    std::string number;
    bool valid;
  };
  const Case cases[] = {
      {"4711", true},
      {"A", true},
      {"abc-XYZ_09", true},
      {"123456789012345", true},    // 15 characters
      {"1234567890123456", false},  // 16
      {"", false},
      {".", false},
      {"..", false},
      {"../4711", false},
      {"47/11", false},
      {"47\\11", false},
      {"4711 ", false},
      {" 4711", false},
      {"47.11", false},
      {std::string("47\0"
                   "11",
                   5),
       false},
      {"47\n11", false},
      {"站号", false},
      {"\xb0\xa1", false},  // GBK bytes
      {"~4711", false},
      {"$HOME", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidStationNumber(c.number), c.valid) << c.number;
}

}  // namespace
}  // namespace veltra
