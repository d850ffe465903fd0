/*
 * Keeps each requested clock instant and file path, even when the test's flags make the call
 * report failure.
 */
#include "tests/support/fake_system.h"

namespace veltra::test {

ClockSetResult FakeSystem::SetSystemClock(int64_t utc_seconds) {
  clock_settings.push_back(utc_seconds);
  return clock_refused ? ClockSetResult::Refused : ClockSetResult::Set;
}

bool FakeSystem::OpenFile(const std::string& path) {
  opened_files.push_back(path);
  return open_succeeds;
}

}  // namespace veltra::test
