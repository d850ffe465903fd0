#pragma once
// The connection's counts for the metrics: attempts begun, and connections
// that came up and were lost. A connection is seen up by the Socket Thread
// and seen gone at the next tick of the reconnection machine, however soon
// it went down.

#include <atomic>
#include <cstdint>

#include "link/link_state.h"

namespace veltra {

class LinkCounters {
 public:
  void NoteAttempt() { ++attempts_; }                       // loop thread
  void NoteLinkUp() { came_up_.store(true); }               // Socket Thread
  void Observe(LinkState now) {                             // loop thread
    if (now != LinkState::Up && came_up_.exchange(false)) ++drops_;
  }
  uint64_t attempts() const { return attempts_; }  // loop thread
  uint64_t drops() const { return drops_; }        // loop thread

 private:
  uint64_t attempts_ = 0;
  uint64_t drops_ = 0;
  std::atomic<bool> came_up_{false};
};

}  // namespace veltra
