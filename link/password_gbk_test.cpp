#include "link/password_gbk.h"

#include <gtest/gtest.h>

#include <string>

#include "text/gbk_text.h"

namespace veltra {
namespace {

// The same bytes as the station's general converter, which the master has
// always been sent; nothing for a text that is not UTF-8.
TEST(PasswordToGbkTest, ConvertsAsTheGeneralConverterDoes) {
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "密码";  // past the converter's output chunk
  for (const std::string& text : {std::string(), std::string("Pw-7f3a-secret"), std::string("密码扫描7q2x"),
                                  std::string("€Ä"), long_text}) {
    SCOPED_TRACE(text);
    const std::optional<SecretText> gbk = PasswordToGbk(text);
    ASSERT_TRUE(gbk.has_value());
    EXPECT_EQ(gbk->view(), *Utf8ToGbk(text));
  }
  for (const std::string& bad : {std::string("\xff\xfe"), std::string("密\xe5\xaf"), std::string("a\xc3")}) {
    EXPECT_FALSE(PasswordToGbk(bad).has_value());
  }
}

}  // namespace
}  // namespace veltra
