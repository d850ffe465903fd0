/*
 * Sets TZ for the process; POSIX offsets count westward, so -8 means UTC+8.
 */
#include "platform/station_time_zone.h"

#include <cstdlib>
#include <ctime>

namespace veltra {

bool FixStationTimeZone() {
  if (::setenv("TZ", "BJT-8", 1) != 0) return false;
  ::tzset();
  return true;
}

}  // namespace veltra
