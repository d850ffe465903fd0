#pragma once
// The info panel as the station keeps it: each logged line appended, the six
// newest in view, and the sideways extent widened (never narrowed) to the
// widest line.

#include <deque>
#include <string>

#include "platform/station_display.h"

namespace veltra {

class InfoPanel {
 public:
  explicit InfoPanel(StationDisplay& display) : display_(display) {}

  // Loop thread: appends the lines in order.
  void Show(std::deque<std::string> lines);
  // Sets the extent outright (the panel's width at start-up).
  void SetExtent(int pixels);

 private:
  void Append(const std::string& line);

  StationDisplay& display_;
  int line_count_ = 0;
  int extent_ = 0;
};

}  // namespace veltra
