/*
 * Checks the length first, then each byte against explicit ASCII ranges, so neither the locale nor
 * the bytes of multi-byte text can widen the accepted set.
 */
#include "tools/master/station_number.h"

#include <algorithm>

namespace veltra {
namespace {

bool IsStationNumberChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

bool IsValidStationNumber(std::string_view number) {
  return !number.empty() && number.size() <= kMaxStationNumberLength &&
         std::all_of(number.begin(), number.end(), IsStationNumberChar);
}

}  // namespace veltra
