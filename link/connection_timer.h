#pragma once
// The reconnection machine, run every 100 ms on the loop thread: it notices
// a lost or stalled connection, waits, and starts the next attempt, three on
// each server before it moves to the next one.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "link/link_state.h"
#include "log/logger.h"
#include "net/socket_error_codes.h"

namespace veltra {

enum class ReconnectState { Online = 0, Attempting = 1, Waiting = 2 };

// What the machine reads from and does to the station.
class ReconnectTarget {
 public:
  virtual ~ReconnectTarget() = default;
  virtual LinkState LinkStateNow() const = 0;
  virtual size_t ServerCount() const = 0;
  // The server the next attempt goes to, below ServerCount().
  virtual size_t CurrentServer() const = 0;
  virtual void MoveToServer(size_t index) = 0;
  virtual void CloseLink() = 0;  // abandons an attempt or drops the connection
  // Makes the socket's signals ready for an attempt; None when they are.
  [[nodiscard]] virtual SocketError PrepareSocketEvents() = 0;
  virtual void StartAttempt() = 0;  // starts an attempt on the current server
};

class ConnectionTimer {
 public:
  static constexpr uint32_t kAttemptWindowMs = 13000;
  static constexpr uint32_t kAttemptSpacingMs = 15000;
  static constexpr uint32_t kMinRetryDelayMs = 2000;
  static constexpr int kTriesPerServer = 3;

  explicit ConnectionTimer(Logger& log) : log_(log) {}

  // One tick at the given tick count.
  void Tick(uint32_t now, ReconnectTarget& target);

  ReconnectState state() const { return state_; }
  uint32_t retry_delay() const { return retry_delay_; }

 private:
  void LeaveForWaiting(uint32_t now, ReconnectTarget& target);
  void StartNextAttempt(uint32_t now, ReconnectTarget& target);

  Logger& log_;
  ReconnectState state_ = ReconnectState::Attempting;
  std::optional<uint32_t> state_since_;
  std::optional<uint32_t> last_attempt_;
  uint32_t retry_delay_ = kMinRetryDelayMs;
  int tries_left_ = kTriesPerServer - 1;
};

}  // namespace veltra
