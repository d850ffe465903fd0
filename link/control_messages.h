#pragma once
// The master's control messages: notices, the version reply with its logo,
// the clock, and the acceptance that lets file work begin.

#include <atomic>
#include <cstdint>
#include <span>

#include "log/logger.h"
#include "link/packet_dispatch.h"
#include "platform/window_host.h"

namespace veltra {

class ControlMessages {
 public:
  ControlMessages(Logger& log, WindowHost& host, std::atomic<uint8_t>& master_ready)
      : log_(log), host_(host), master_ready_(master_ready) {}

  // text: the payload, read up to its first zero byte or its end.
  void ShowNotice(std::span<const uint8_t> text, uint8_t flags);
  void OnVersion(const DecodedPacket& packet);
  void SetClock(const DecodedPacket& packet);
  void OnAckReady();

 private:
  Logger& log_;
  WindowHost& host_;
  std::atomic<uint8_t>& master_ready_;
};

}  // namespace veltra
