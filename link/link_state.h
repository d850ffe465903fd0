#pragma once
// The state of the link to the master, shared by every thread as one atomic
// byte and read and written whole without a lock.

#include <atomic>
#include <cstdint>

namespace veltra {

enum class LinkState : uint8_t {
  Down = 0,        // no connection, or one being made
  Up = 1,          // connected and signed on
  NotStarted = 3,  // before the first connection was begun
};

using SharedLinkState = std::atomic<LinkState>;

}  // namespace veltra
