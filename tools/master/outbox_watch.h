#pragma once
// Whether the outbox may have changed since the last look: an inotify watch
// on the folder, so that a quiet outbox of thousands of files is not looked
// at file by file (a stat each) every poll interval on the connection's
// thread. Without a watch (no inotify, no folder yet) every look says maybe.

#include <filesystem>

#include "platform/unique_fd.h"

namespace veltra {

class OutboxWatch {
 public:
  explicit OutboxWatch(std::filesystem::path outbox);

  // True when something happened in the folder since the last call, or when
  // it cannot be watched; takes the events seen so far.
  [[nodiscard]] bool MaybeChanged();

 private:
  void Watch();

  std::filesystem::path outbox_;
  UniqueFd fd_;
  bool watching_ = false;
};

}  // namespace veltra
