#include "station/latest_text.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace veltra
