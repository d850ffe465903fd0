#pragma once
// The one-second tick of the status display: the local date and time, the
// link's status text and light, the buttons that need the link, the line in
// use and, while the link is down, the question sound.

#include <cstdint>
#include <string_view>

#include "link/link_state.h"
#include "platform/station_display.h"

namespace veltra {

inline constexpr const char* kLinkUpText = " 正常";
inline constexpr const char* kLinkDownText = " 不正常";
inline constexpr const char* kLinePrefix = "目前通信线路:";

class StatusClock {
 public:
  explicit StatusClock(StationDisplay& display) : display_(display) {}

  // Loop thread. now: seconds since 1970 UTC, shown in the process's zone
  // (the station's UTC+8); line_name: the current server's line, empty when
  // there is no server.
  void Tick(int64_t now, LinkState link, std::string_view line_name);

  StatusLight light() const { return light_; }

 private:
  StationDisplay& display_;
  // The phase the light starts from: the first tick while down shows red.
  StatusLight light_ = StatusLight::UpFirst;
};

}  // namespace veltra
