#pragma once
// A Logger that hands every line, unstamped and whatever its scope, to a
// function: the packet codec and the cipher table report through one, and
// their lines become lines of the master's own log.

#include <functional>
#include <string_view>
#include <utility>

#include "log/logger.h"

namespace veltra {

class LineLogger final : public Logger {
 public:
  // line is called on the thread that logs, and may be called from several
  // at once.
  explicit LineLogger(std::function<void(std::string_view)> line) : line_(std::move(line)) {}

  void Write(LogScope, std::string_view message) override { line_(message); }

 private:
  std::function<void(std::string_view)> line_;
};

}  // namespace veltra
