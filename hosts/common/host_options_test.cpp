/*
 * Runs ParseHostOptions over tables of command lines and compares the outcome. One test covers
 * accepted lines, where the words of ctl must be separated from the host's options wherever these
 * stand; the other covers refused lines and their exact error texts. Each case leaves its mark in
 * the trace, so a failure names the line that caused it.
 */
#include "hosts/common/host_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace veltra {
namespace {

using Words = std::vector<std::string>;

// ctl's options may come before or after it: the words that are no option
// of the host's are the command's, and every word after "--".
TEST(HostOptionsTest, CtlTakesTheOptionsAnywhere) {
  struct Case {
    const char* name;
    Words args;
    Words command;
    const char* root;  // nullptr: none
    bool json;
  };
  // The "after --" case shows both sides of the separator: --json ahead of it is still an option,
  // while --root and -h behind it become words of the command, and so root stays unset.
  const Case cases[] = {
      {"options first", {"--root", "/r", "ctl", "status"}, {"status"}, "/r", false},
      {"options after", {"ctl", "status", "--root", "/r"}, {"status"}, "/r", false},
      {"between the words", {"ctl", "upload", "--root=/r", "a.txt", "b.txt"}, {"upload", "a.txt", "b.txt"}, "/r", false},
      {"switch after", {"ctl", "received", "--json"}, {"received"}, nullptr, true},
      {"unknown words are the command's", {"ctl", "upload", "--odd", "x"}, {"upload", "--odd", "x"}, nullptr, false},
      {"after --", {"ctl", "--json", "upload", "--", "--root", "-h"}, {"upload", "--root", "-h"}, nullptr, true},
      {"a second ctl is a word", {"ctl", "ctl"}, {"ctl"}, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedHostOptions parsed = ParseHostOptions(c.args, Host::Service);
    // These two asserts guard the dereferences below; a refused line stops here and prints its
    // error.
    ASSERT_TRUE(parsed.options) << parsed.error;
    ASSERT_TRUE(parsed.options->control_command);
    EXPECT_EQ(*parsed.options->control_command, c.command);
    // Compares optionals, so an option that was not given differs from one given with an empty
    // value.
    EXPECT_EQ(parsed.options->root, c.root == nullptr ? std::nullopt : std::optional<std::string>(c.root));
    EXPECT_EQ(parsed.options->json, c.json);
  }
}

TEST(HostOptionsTest, WrongLinesAreRefused) {
  struct Case {
    Words args;
    Host host;
    const char* error;
  };
  // In the second case --root consumes "/r", which leaves ctl without a word. "--root" at the end
  // lacks a value, while "--root=" has an empty one, and the two give different messages. The
  // Window cases show that an option of the other host is reported as unknown.
  const Case cases[] = {
      {{"ctl"}, Host::Service, "ctl needs COMMAND..."},
      {{"ctl", "--root", "/r"}, Host::Service, "ctl needs COMMAND..."},
      {{"ctl", "status", "--root"}, Host::Service, "--root needs a value"},
      {{"ctl", "status", "--root="}, Host::Service, "--root needs a folder"},
      {{"--bogus", "ctl", "status"}, Host::Service, "unknown option: --bogus"},
      {{"ctl", "status"}, Host::Window, "unknown option: ctl"},
      {{"--metrics-file"}, Host::Service, "--metrics-file needs a value"},
      {{"--metrics-file", "/m"}, Host::Window, "unknown option: --metrics-file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParsedHostOptions parsed = ParseHostOptions(c.args, c.host);
    // A refused line must yield no options at all, even when some of its words were read before
    // the error.
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.error, c.error);
  }
}

}  // namespace
}  // namespace veltra
