/*
 * Takes one panel through more lines, a wide line, a short one and a failed measurement; state
 * carries over, so the steps depend on their order.
 */
#include "station/info_panel.h"

#include <gtest/gtest.h>

#include "tests/support/recording_display.h"

namespace veltra {
namespace {

std::deque<std::string> Lines(std::initializer_list<std::string> lines) { return std::deque<std::string>(lines); }

TEST(InfoPanelTest, KeepsTheNewestSixLinesInViewAndWidensOnly) {
  test::RecordingDisplay display;
  // At this scale 700 pixels hold 70 bytes, so the short lines leave the extent alone.
  display.pixels_per_byte = 10;
  InfoPanel panel(display);
  panel.SetExtent(700);
  panel.Show(Lines({"a", "b"}));
  EXPECT_EQ(display.top_index, 0);
  std::deque<std::string> eight;
  for (int i = 0; i < 8; ++i) eight.push_back("line " + std::to_string(i));
  panel.Show(eight);
  EXPECT_EQ(display.top_index, 4);  // ten lines: the fifth is on top
  EXPECT_EQ(display.extent, 700);

  panel.Show(Lines({std::string(90, 'w')}));  // 900 pixels
  EXPECT_EQ(display.extent, 900);
  panel.Show(Lines({"short"}));
  EXPECT_EQ(display.extent, 900);

  display.measure_fails = true;
  panel.Show(Lines({std::string(200, 'w')}));
  EXPECT_EQ(display.extent, 900);
  EXPECT_EQ(display.debug_notes, (std::vector<std::string>{"信息面板中一行的宽度无法测量"}));
  // 2 + 8 + 1 + 1 + 1 lines: one that cannot be measured is still appended.
  EXPECT_EQ(display.Panel().size(), 13u);
  EXPECT_EQ(display.Panel()[12], std::string(200, 'w'));
}

}  // namespace
}  // namespace veltra
