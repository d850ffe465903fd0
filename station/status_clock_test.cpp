/*
 * Runs StatusClock against a display that records its calls, with fixed times passed in, so
 * nothing waits on a real clock. TickDisplay keeps the latest text of each kind but the whole
 * sequence of lights, which lets the parameterised cases check the blinking tick by tick and the
 * texts and buttons after the last tick.
 */
#include "station/status_clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/station_time_zone.h"

namespace veltra {
namespace {

using ::testing::ElementsAreArray;

// Keeps what each tick showed.
class TickDisplay final : public StationDisplay {
 public:
  void SetText(DisplayText which, std::string_view text) override { texts[which] = std::string(text); }
  void ShowStatusLight(StatusLight picture) override { lights.push_back(picture); }
  void EnableLinkButtons(bool enabled) override { buttons_enabled = enabled; }
  void PlayQuestionSound() override { ++sounds; }
  void RefreshTexts() override { ++refreshes; }
  void AppendInfoLine(std::string_view /*line*/) override {}

  std::map<DisplayText, std::string> texts;
  std::vector<StatusLight> lights;
  // Starts true, so a case that expects false passes only if the clock really switched the buttons
  // off.
  bool buttons_enabled = true;
  int sounds = 0;
  int refreshes = 0;
};

constexpr int64_t kNoonUtc = 1700000000;  // 2023-11-14 22:13:20 UTC

TEST(StatusClockTest, DateAndTimeAreTheStationsZone) {
  // Tick formats in the process's zone, so the zone is fixed before the first tick.
  ASSERT_TRUE(FixStationTimeZone());
  TickDisplay display;
  StatusClock clock(display);
  clock.Tick(kNoonUtc, LinkState::Up, "地面");
  // 22:13:20 UTC is the next morning at UTC+8.
  EXPECT_EQ(display.texts[DisplayText::Date], "2023-11-15");
  EXPECT_EQ(display.texts[DisplayText::Time], "06:13:20");
  EXPECT_EQ(display.refreshes, 1);
}

// lights holds one picture for each entry of links; last_status and last_buttons are what stands
// after the final tick, and sounds is the total over all ticks.
struct TickCase {
  const char* name;
  std::vector<LinkState> links;  // one a tick
  std::vector<StatusLight> lights;
  const char* last_status;
  bool last_buttons;
  int sounds;
};

class StatusClockTicks : public ::testing::TestWithParam<TickCase> {};

TEST_P(StatusClockTicks, ShowLightTextButtonsAndSound) {
  const TickCase& c = GetParam();
  TickDisplay display;
  StatusClock clock(display);
  // Every tick gets the same time: the light moves on with each call even when the clock does not.
  for (const LinkState link : c.links) clock.Tick(kNoonUtc, link, "卫星");
  // ElementsAreArray compares length as well as order, so a tick that showed no light, or two,
  // fails here.
  EXPECT_THAT(display.lights, ElementsAreArray(c.lights));
  EXPECT_EQ(display.texts[DisplayText::LinkStatus], c.last_status);
  EXPECT_EQ(display.buttons_enabled, c.last_buttons);
  EXPECT_EQ(display.sounds, c.sounds);
  EXPECT_EQ(display.texts[DisplayText::LineName], "目前通信线路:卫星");
}

using L = LinkState;
using S = StatusLight;
// In the last case the light goes from UpSecond to DownRed at the drop, and its four Down ticks
// give four sounds. UpFromTheStart begins at UpSecond because the clock's initial phase is already
// UpFirst.
INSTANTIATE_TEST_SUITE_P(
    LinkStates, StatusClockTicks,
    ::testing::Values(
        TickCase{"NotStartedBlinksRedOrangeAndBeeps", {L::NotStarted, L::NotStarted, L::NotStarted},
                 {S::DownRed, S::DownOrange, S::DownRed}, " 不正常", false, 3},
        TickCase{"UpFromTheStart", {L::Up, L::Up}, {S::UpSecond, S::UpFirst}, " 正常", true, 0},
        TickCase{"ComingUpStartsAtTheFirstGreen", {L::Down, L::Down, L::Up, L::Up, L::Up},
                 {S::DownRed, S::DownOrange, S::UpFirst, S::UpSecond, S::UpFirst}, " 正常", true, 2},
        TickCase{"DroppingStartsAtRed", {L::Down, L::Up, L::Up, L::Down, L::Down, L::Down},
                 {S::DownRed, S::UpFirst, S::UpSecond, S::DownRed, S::DownOrange, S::DownRed}, " 不正常", false, 4}),
    [](const ::testing::TestParamInfo<TickCase>& tick) { return std::string(tick.param.name); });

TEST(StatusClockTest, NoServerShowsThePrefixAlone) {
  TickDisplay display;
  StatusClock clock(display);
  clock.Tick(kNoonUtc, LinkState::Down, "");
  EXPECT_EQ(display.texts[DisplayText::LineName], "目前通信线路:");
}

}  // namespace
}  // namespace veltra
