/*
 * Moves the reconnection state one step at most per Tick. A link that is up makes the state
 * Online; once it is down, Online or an attempt past its window goes to Waiting, and Waiting goes
 * to Attempting when the retry delay is over.
 */
#include "link/connection_timer.h"

namespace veltra {
void ConnectionTimer::Tick(uint32_t now, ReconnectTarget& target) {
  if (!last_attempt_) last_attempt_ = now;
  const LinkState link_state = target.LinkStateNow();
  if (link_state == LinkState::Up) {
    state_ = ReconnectState::Online;
    // With no tries left, the first attempt after a lost connection moves on to the next server.
    tries_left_ = 0;
    return;
  }
  // A link neither up nor down is left alone, even past the attempt window.
  if (link_state != LinkState::Down) return;
  if (!state_since_) state_since_ = now;

  // Differences of wrapping ticks stay right across the wrap.
  const uint32_t in_state = now - *state_since_;
  if (state_ == ReconnectState::Online ||
      (state_ == ReconnectState::Attempting && in_state >= kAttemptWindowMs)) {
    LeaveForWaiting(now, target);
  } else if (state_ == ReconnectState::Waiting && in_state >= retry_delay_) {
    StartNextAttempt(now, target);
  }
}

void ConnectionTimer::LeaveForWaiting(uint32_t now, ReconnectTarget& target) {
  target.CloseLink();
  const bool was_online = state_ == ReconnectState::Online;
  log_.Log(was_online ? "通信状态出错，系统将自动与服务器重新建立连接，请稍候..."
                      : "连接超时，系统将自动与服务器重新建立连接，请稍候...");
  state_since_ = now;
  retry_delay_ = kMinRetryDelayMs;
  if (was_online) {
    // The next attempt keeps its distance from the last one.
    const uint32_t since_attempt = now - *last_attempt_;
    // A loss 5000 ms after the last attempt waits 10000 ms; after 14000 ms only 1000 would remain,
    // so the 2000 ms minimum holds.
    if (since_attempt < kAttemptSpacingMs && kAttemptSpacingMs - since_attempt > kMinRetryDelayMs) {
      retry_delay_ = kAttemptSpacingMs - since_attempt;
    }
  }
  state_ = ReconnectState::Waiting;
}

void ConnectionTimer::StartNextAttempt(uint32_t now, ReconnectTarget& target) {
  const size_t servers = target.ServerCount();
  if (servers == 0) {
    log_.Log("没有配置任何服务器，无法建立连接，系统退出！");
    return;
  }
  // Counting 2, 1, 0 gives three attempts per server before the index moves on, wrapping to 0
  // after the last.
  if (--tries_left_ < 0) {
    target.MoveToServer((target.CurrentServer() + 1) % servers);
    tries_left_ = kTriesPerServer - 1;
  }
  if (const SocketError error = target.PrepareSocketEvents(); error != SocketError::None) {
    log_.Log("TCP SOCKET 创建失败,ErrorNo:%d\n 系统退出", ErrorNumber(error));
    return;
  }
  target.StartAttempt();
  state_since_ = now;
  last_attempt_ = now;
  state_ = ReconnectState::Attempting;
}

}  // namespace veltra
