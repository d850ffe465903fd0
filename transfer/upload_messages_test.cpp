#include "transfer/upload_messages.h"

#include <gtest/gtest.h>

#include "transfer/file_messages.h"

namespace veltra {
namespace {

std::span<const uint8_t> PayloadOf(const PlainPacket& plain) { return std::span(plain).subspan(kHeaderSize); }

TEST(UploadMessagesTest, EachReadsBackAsTheMasterBuiltIt) {
  EXPECT_EQ(ReadFileId(PayloadOf(UploadStopPacket(0x1234))), 0x1234);

  const std::optional<PlainPacket> limit = UploadLimitPacket("MaxIPUpSpeed", "65536");
  ASSERT_TRUE(limit);
  const std::optional<UploadLimit> read_limit = ReadUploadLimit(PayloadOf(*limit));
  ASSERT_TRUE(read_limit);
  EXPECT_EQ(read_limit->name, "MaxIPUpSpeed");
  EXPECT_EQ(read_limit->value, "65536");

  const UploadTimes times = {800, 1130, 1300, 1700, -1, 0};
  const std::optional<PlainPacket> window = UploadWindowPacket("基金.TXT", times);
  ASSERT_TRUE(window);
  ASSERT_EQ(PayloadOf(*window).size(), kUploadWindowSize);
  const std::optional<UploadWindow> read_window = ReadUploadWindow(PayloadOf(*window));
  ASSERT_TRUE(read_window);
  EXPECT_EQ(read_window->times, times);
  EXPECT_EQ(read_window->name_field.size(), kFileNameField);
}

TEST(UploadMessagesTest, WhatDoesNotFitIsNeitherBuiltNorRead) {
  EXPECT_FALSE(UploadLimitPacket(std::string(kUploadLimitNameField, 'n'), "1"));
  EXPECT_FALSE(UploadLimitPacket("MaxIPUpSpeed", std::string(kMaxPayload, '9')));
  EXPECT_FALSE(UploadWindowPacket(std::string(kFileNameField, 'f'), {}));
  EXPECT_FALSE(ReadUploadLimit(std::vector<uint8_t>(kUploadLimitNameField - 1)));
  EXPECT_FALSE(ReadUploadWindow(std::vector<uint8_t>(kUploadWindowSize - 1)));
  // A value without its terminator ends with the payload.
  std::vector<uint8_t> unterminated(kUploadLimitNameField, 0);
  unterminated.push_back('7');
  EXPECT_EQ(ReadUploadLimit(unterminated)->value, "7");
}

}  // namespace
}  // namespace veltra
