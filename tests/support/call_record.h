#pragma once
// The names of the calls several fakes saw, in the order they came, so a test
// can check the order across the loop, the display and the dialogs.

#include <string>
#include <vector>

#include "platform/mutex.h"

namespace veltra::test {

class CallRecord {
 public:
  void Note(std::string call) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> Calls() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return calls_;
  }

 private:
  mutable Mutex mutex_;
  std::vector<std::string> calls_ GUARDED_BY(mutex_);
};

// Notes the call when a record is given.
inline void Note(CallRecord* record, std::string call) {
  if (record != nullptr) record->Note(std::move(call));
}

}  // namespace veltra::test
