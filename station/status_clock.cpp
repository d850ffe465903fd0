/*
 * Turns one tick into calls on the display: the epoch second becomes local date and time strings,
 * and the link state picks the status text, light, buttons and sound. RefreshTexts comes last,
 * once the four texts are set. Only the light's phase is kept between ticks, so the blinking
 * follows the calls to Tick and not the time passed in.
 */
#include "station/status_clock.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace veltra {
namespace {

struct DateTimeTexts {
  std::string date;
  std::string time;
};

DateTimeTexts FormatLocal(int64_t now) {
  const auto instant = static_cast<time_t>(now);
  tm local{};
  if (localtime_r(&instant, &local) == nullptr) return {"", ""};
  char date[32];
  char time[32];
  // tm counts years from 1900 and months from 0, so November 2023 is held as 123 and 10.
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return {date, time};
}

// Each state flips between its own two pictures; coming from the other
// state's pictures it starts at the first of its own.
StatusLight NextLight(StatusLight current, bool up) {
  if (up) return current == StatusLight::UpFirst ? StatusLight::UpSecond : StatusLight::UpFirst;
  return current == StatusLight::DownRed ? StatusLight::DownOrange : StatusLight::DownRed;
}

}  // namespace

void StatusClock::Tick(int64_t now, LinkState link, std::string_view line_name) {
  const DateTimeTexts texts = FormatLocal(now);
  display_.SetText(DisplayText::Date, texts.date);
  display_.SetText(DisplayText::Time, texts.time);

  const bool up = link == LinkState::Up;
  // Stored before it is shown, so a first tick while up shows UpSecond.
  light_ = NextLight(light_, up);
  display_.SetText(DisplayText::LinkStatus, up ? kLinkUpText : kLinkDownText);
  display_.ShowStatusLight(light_);
  display_.EnableLinkButtons(up);
  if (!up) display_.PlayQuestionSound();

  std::string line = kLinePrefix;
  line += line_name;
  display_.SetText(DisplayText::LineName, line);
  display_.RefreshTexts();
}

}  // namespace veltra
