/*
 * Checks which address spellings IsDottedIpv4 accepts and rejects, with the offending text in the
 * failure message.
 */
#include "config/server_address.h"

#include <gtest/gtest.h>

namespace veltra {
namespace {

TEST(ServerAddressTest, OnlyTheDottedFormTheStationDials) {
  for (const char* good : {"10.1.2.3", "0.0.0.0", "255.255.255.255", "127.0.0.66"}) {
    EXPECT_TRUE(IsDottedIpv4(good)) << good;
  }
  // Includes 256, one past the range, and padded parts such as 001.
  for (const char* bad : {"", "10.0.0", "10.0.0.256", "192.168.001.1", " 10.0.0.2", "10.0.0.2 ", "0x0a.0.0.1",
                          "10.0.0.1.5", "host.example", "::1"}) {
    EXPECT_FALSE(IsDottedIpv4(bad)) << bad;
  }
}

}  // namespace
}  // namespace veltra
