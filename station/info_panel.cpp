/*
 * Keeps its own line count and extent, and works out the display's scroll position and width from
 * them on each append.
 */
#include "station/info_panel.h"

namespace veltra {
namespace {

constexpr int kVisibleLines = 6;

}  // namespace

void InfoPanel::Show(std::deque<std::string> lines) {
  for (const std::string& line : lines) Append(line);
}

void InfoPanel::SetExtent(int pixels) {
  extent_ = pixels;
  display_.SetInfoExtent(pixels);
}

void InfoPanel::Append(const std::string& line) {
  display_.AppendInfoLine(line);
  ++line_count_;
  // With seven lines the top index is 1, hiding the oldest; up to six it stays 0.
  display_.SetInfoTopIndex(line_count_ > kVisibleLines ? line_count_ - kVisibleLines : 0);
  if (const std::optional<int> width = display_.MeasureInfoLine(line)) {
    if (*width > extent_) SetExtent(*width);
  } else {
    display_.DebugNote("信息面板中一行的宽度无法测量");
  }
}

}  // namespace veltra
