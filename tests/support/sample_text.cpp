/*
 * Fills a buffer with random pipe-separated lines drawn from the caller's generator, whose state
 * carries on from call to call.
 */
#include "tests/support/sample_text.h"

#include <cstdio>


namespace veltra::test {

void AppendTransactionLines(std::mt19937& random, std::string& out, size_t size) {
  static const char* const kKinds[] = {"申购", "赎回", "认购", "分红", "转换"};
  while (out.size() < size) {
    char line[160];
    std::snprintf(line, sizeof line, "2007%04u|%06u|%s|%012u.%02u|A%04u|%010u|0\r\n",
                  static_cast<unsigned>(random() % 1231), static_cast<unsigned>(random() % 1000),
                  kKinds[random() % 5], static_cast<unsigned>(random() % 10000000),
                  static_cast<unsigned>(random() % 100), static_cast<unsigned>(random() % 10000),
                  static_cast<unsigned>(random()));
    out += line;
  }
  // Cuts the overshoot, possibly inside a multi-byte character; text already longer than size on
  // entry is shortened too.
  out.resize(size);
}

}  // namespace veltra::test
