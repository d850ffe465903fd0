#include "platform/secret_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/masked_secret.h"

namespace veltra {
namespace {

TEST(SecretTextTest, KeepsItsTextThroughGrowthMovesAndCuts) {
  SecretText text;
  std::string expected;
  // Byte by byte past several growths, as a typed line arrives.
  for (int i = 0; i < 300; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    text.PushBack(c);
    expected.push_back(c);
  }
  EXPECT_EQ(text.view(), expected);
  EXPECT_EQ(text.data()[text.size()], '\0') << "terminated for the C libraries";

  SecretText moved(std::move(text));
  EXPECT_EQ(moved.view(), expected);
  EXPECT_TRUE(text.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is part of the contract

  moved.Truncate(5);
  moved.PopBack();
  EXPECT_EQ(moved.view(), "abcd");
  SecretText copy = moved;
  moved.Wipe();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(copy.view(), "abcd");
  copy = SecretText(std::string_view("x\0y", 3));
  EXPECT_EQ(copy.size(), 3u);
}

TEST(MaskedSecretTest, RevealsExactlyWhatWasKept) {
  for (const std::string& text : {std::string(), std::string("Pw-7f3a"), std::string("密码\0\xff", 8)}) {
    const MaskedSecret kept(text);
    EXPECT_EQ(kept.Reveal().view(), text);
    EXPECT_EQ(kept.empty(), text.empty());
    // Revealed again, the same: the mask is not used up.
    EXPECT_EQ(kept.Reveal().view(), text);
  }
}

}  // namespace
}  // namespace veltra
