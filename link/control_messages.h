#pragma once
// The master's control messages: notices, the version reply with its logo,
// the clock, and the acceptance that lets file work begin.

#include <atomic>
#include <cstdint>
#include <span>

#include "log/logger.h"
#include "link/packet_dispatch.h"
#include "platform/station_dialogs.h"
#include "platform/station_display.h"
#include "platform/system_services.h"

namespace veltra {

class ControlMessages final : public PacketHandlers {
 public:
  ControlMessages(Logger& log, StationDialogs& dialogs, StationDisplay& display, SystemServices& system,
                  std::atomic<bool>& master_ready)
      : log_(log), dialogs_(dialogs), display_(display), system_(system), master_ready_(master_ready) {}

  // The text is the payload up to its first zero byte or its end.
  void ShowNotice(const DecodedPacket& packet) override;
  void OnVersion(const DecodedPacket& packet) override;
  void SetClock(const DecodedPacket& packet) override;
  void OnAckReady(const DecodedPacket& packet) override;

 private:
  Logger& log_;
  StationDialogs& dialogs_;
  StationDisplay& display_;
  SystemServices& system_;
  std::atomic<bool>& master_ready_;
};

}  // namespace veltra
