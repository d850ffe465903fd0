/*
 * Runs init's option parser over good and bad command lines and checks the instructions printed
 * once an instance is laid out. The parser gives back either a request or an error text, so good
 * lines are compared member by member and bad ones by a piece of their error. Words and paths go
 * in as plain text and only the answer is looked at; no instance is laid out here.
 */
#include "hosts/stationd/init_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace veltra {
namespace {

using ::testing::HasSubstr;
using Words = std::vector<std::string>;

TEST(InitCommandTest, WordsGiveTheRequest) {
  // Gives just the required options, so that the others show their defaults: protocol 1, no
  // satellite address and no user.
  const ParsedInit plain = ParseInitWords({"--station", "4711", "--ground", "10.1.2.3", "--ca", "ca.pem"});
  ASSERT_TRUE(plain.request) << plain.error;
  EXPECT_EQ(plain.request->station_no, "4711");
  EXPECT_EQ(plain.request->ground_address, "10.1.2.3");
  EXPECT_EQ(plain.request->satellite_address, std::nullopt);
  EXPECT_EQ(plain.request->protocol, 1);
  EXPECT_EQ(plain.request->ca_file, "ca.pem");
  EXPECT_EQ(plain.request->user, std::nullopt);

  // Mixes "--ca=ca.pem" with "--protocol 3" and changes the order, since both spellings are
  // accepted in any order. Protocol 3 comes with a satellite address here.
  const ParsedInit both = ParseInitWords({"--ca=ca.pem", "--protocol", "3", "--satellite", "10.9.8.7", "--station",
                                          "小站7", "--ground=10.1.2.3", "--user", "st"});
  ASSERT_TRUE(both.request) << both.error;
  EXPECT_EQ(both.request->protocol, 3);
  EXPECT_EQ(both.request->satellite_address, "10.9.8.7");
  EXPECT_EQ(both.request->station_no, "小站7");
  EXPECT_EQ(both.request->user, "st");
}

// What the configuration's reader would not give back as written, and lines
// that leave a required option out, never reach the disk.
TEST(InitCommandTest, WrongWordsAreRefused) {
  const Words good = {"--station", "4711", "--ground", "10.1.2.3", "--ca", "ca.pem"};
  // Adds words to a copy of the good line, so that the added option is the one thing wrong and no
  // missing option can account for the error.
  const auto with = [&](Words more) {
    Words words = good;
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  struct Case {
    Words words;
    const char* error;
  };
  // The station number's limit counts GBK bytes: sixteen digits are 16 bytes, and eight Chinese
  // characters of two bytes each are 16 as well, one past the 15 allowed. The number with a line
  // break in it would otherwise add an IPaddr line of its own to the configuration. Protocols 0
  // and 2 fail because the good line they extend names no satellite.
  const Case cases[] = {
      {{"--ground", "10.1.2.3", "--ca", "ca.pem"}, "init needs --station NO"},
      {{"--station", "1", "--ca", "ca.pem"}, "init needs --ground IP"},
      {{"--station", "1", "--ground", "10.1.2.3"}, "init needs --ca FILE"},
      {with({"--bogus"}), "unknown option of init: --bogus"},
      {with({"--satellite"}), "--satellite needs a value"},
      {{"--station", "", "--ground", "10.1.2.3", "--ca", "ca.pem"}, "--station needs a station number"},
      {{"--station", "1234567890123456", "--ground", "10.1.2.3", "--ca", "ca.pem"}, "at most 15 bytes (GBK)"},
      {{"--station", "一二三四五六七八", "--ground", "10.1.2.3", "--ca", "ca.pem"}, "at most 15 bytes (GBK)"},
      {{"--station", "4711\r\nIPaddr=6.6.6.6", "--ground", "10.1.2.3", "--ca", "ca.pem"}, "no control characters"},
      {{"--station", " 4711", "--ground", "10.1.2.3", "--ca", "ca.pem"}, "neither begins nor ends with a blank"},
      {{"--station", "\"4711\"", "--ground", "10.1.2.3", "--ca", "ca.pem"}, "or a quote"},
      {{"--station", "4\xFF", "--ground", "10.1.2.3", "--ca", "ca.pem"}, "not UTF-8 text"},
      {{"--station", "1", "--ground", "master.example", "--ca", "ca.pem"}, "'master.example' is not a dotted IPv4"},
      {with({"--satellite", "10.1.2"}), "--satellite: '10.1.2' is not a dotted IPv4 address"},
      {with({"--protocol", "4"}), "--protocol is 0, 1, 2 or 3, not '4'"},
      {with({"--protocol", "2"}), "--protocol 2 uses the satellite line: init needs --satellite IP"},
      {with({"--protocol", "0"}), "init needs --satellite IP"},
      {{"--station", "1", "--ground", "10.1.2.3", "--ca="}, "--ca needs a file"},
      {with({"--user="}), "--user needs a user"},
  };
  for (const Case& c : cases) {
    // Names the words of the case that fails, as every case runs through the same two checks.
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const ParsedInit parsed = ParseInitWords(c.words);
    EXPECT_FALSE(parsed.request);
    EXPECT_THAT(parsed.error, HasSubstr(c.error));
  }
}

// An instance of /var/lib/veltra is one of the unit's: the password file it
// reads, the unit and where to look. Any other folder is run by hand.
TEST(InitCommandTest, NextStepsFollowWhereTheInstanceIs) {
  InitRequest request;
  request.station_no = "4711";
  // The last part of the path, st1, names both the unit's instance (veltra-stationd@st1) and its
  // password file (st1.password).
  const std::string unit = NextSteps("/var/lib/veltra/st1", request, "veltra");
  EXPECT_THAT(unit, HasSubstr("Made the instance /var/lib/veltra/st1 for station 4711, owned by veltra.\n"));
  EXPECT_THAT(unit, HasSubstr("  install -d -m 700 /etc/veltra\n"
                              "  (umask 077; systemd-ask-password \"System password:\" > /etc/veltra/st1.password)\n"
                              "  systemctl enable --now veltra-stationd@st1\n"
                              "  systemctl status veltra-stationd@st1\n"
                              "  runuser -u veltra -- veltra-stationd ctl status --root /var/lib/veltra/st1\n"
                              "  journalctl -u veltra-stationd@st1\n"));

  const std::string own = NextSteps("/home/op/st1", request, "op");
  EXPECT_THAT(own, ::testing::Not(HasSubstr("systemctl")));
  // The expected text begins with the line's indent, so it also shows that no runuser stands
  // before the command.
  EXPECT_THAT(own, HasSubstr("  veltra-stationd --root /home/op/st1 --password-file FILE\n"));
  EXPECT_THAT(own, HasSubstr("  veltra-stationd ctl status --root /home/op/st1\n"));
}

}  // namespace
}  // namespace veltra
