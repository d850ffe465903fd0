#include "station/latest_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veltra {
namespace {

TEST(LatestText, OneShowIsPendingAtATimeAndItTakesTheLatestText) {
  LatestText text;
  EXPECT_TRUE(text.Set("10%")) << "the first text posts a show";
  EXPECT_FALSE(text.Set("20%"));
  EXPECT_FALSE(text.Set("30%"));
  EXPECT_EQ(text.Take(), "30%");
  // Shown: the next text posts again, and so does one equal to the last.
  EXPECT_TRUE(text.Set("30%"));
  EXPECT_EQ(text.Take(), "30%");
}

// Setters on other threads while shows are taken: every show that was
// posted is taken once, and the last text set is what the last show shows.
TEST(LatestText, TheLastTextSetIsShownWhateverTheInterleaving) {
  LatestText text;
  std::atomic<int> posted{0};
  std::vector<std::thread> setters;
  for (int t = 0; t < 4; ++t) {
    setters.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        if (text.Set("line " + std::to_string(i))) posted.fetch_add(1);
      }
    });
  }
  int taken = 0;
  std::string shown;
  for (int i = 0; i < 1000; ++i) {
    if (taken < posted.load()) {
      shown = text.Take();
      ++taken;
    }
  }
  for (std::thread& setter : setters) setter.join();
  if (taken < posted.load()) {
    shown = text.Take();
    ++taken;
  }
  EXPECT_EQ(taken, posted.load());
  EXPECT_EQ(shown, "line 9999");
  EXPECT_TRUE(text.Set("after")) << "nothing left pending";
}

// A paced text posts at most one show per tick; a text set too soon waits for
// the next tick, and none is lost.
TEST(LatestText, PacedTextShowsOncePerTickAndTheTickShowsWhatWaits) {
  LatestText text(LatestText::Pace::kOncePerTick);
  EXPECT_TRUE(text.Set("begin")) << "the first text posts at once";
  EXPECT_EQ(text.TakeOnTick(), std::nullopt) << "a posted show is on its way";
  EXPECT_EQ(text.Take(), "begin");

  EXPECT_FALSE(text.Set("1%")) << "no tick since the last show";
  EXPECT_FALSE(text.Set("2%"));
  EXPECT_EQ(text.TakeOnTick(), "2%");
  EXPECT_FALSE(text.Set("3%")) << "the tick's show counts as a show";
  EXPECT_EQ(text.TakeOnTick(), "3%");

  EXPECT_EQ(text.TakeOnTick(), std::nullopt) << "nothing waits: the tick allows the next post";
  EXPECT_TRUE(text.Set("done"));
  EXPECT_EQ(text.Take(), "done");
  EXPECT_EQ(text.TakeOnTick(), std::nullopt);
}

// Setters on other threads, shows taken and ticks on this one: the last text
// set is shown, by the pending show or by a later tick.
TEST(LatestText, PacedTextShowsTheLastTextWhateverTheInterleaving) {
  LatestText text(LatestText::Pace::kOncePerTick);
  std::atomic<int> posted{0};
  std::thread setter([&] {
    for (int i = 0; i < 20000; ++i) {
      if (text.Set("line " + std::to_string(i))) posted.fetch_add(1);
    }
  });
  int taken = 0;
  std::string shown;
  auto loop_turn = [&] {
    if (taken < posted.load()) {
      shown = text.Take();
      ++taken;
    }
    if (std::optional<std::string> on_tick = text.TakeOnTick()) shown = *on_tick;
  };
  for (int i = 0; i < 2000; ++i) loop_turn();
  setter.join();
  loop_turn();
  loop_turn();
  EXPECT_EQ(taken, posted.load());
  EXPECT_EQ(shown, "line 19999");
}

}  // namespace
}  // namespace veltra
