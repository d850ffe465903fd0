#include "link/control_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "text/gbk_text.h"
#include "platform/station_time_zone.h"
#include "link/recording_handlers.h"
#include "link/wire_coding.h"
#include "tests/support/fake_system.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_display.h"
#include "tests/support/scripted_dialogs.h"

namespace veltra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ControlMessagesTest : public ::testing::Test {
 protected:
  // The clock tests expect texts in the station's zone, so the zone has to be fixed before a
  // packet is handled, whatever the machine running the tests uses.
  void SetUp() override { ASSERT_TRUE(FixStationTimeZone()); }

  void Dispatch(PacketType type, PacketFlags flags, std::vector<uint8_t> payload) {
    payload_ = std::move(payload);
    PacketHeader header;
    header.Type = type;
    header.Flags = flags;
    header.OrgLen = static_cast<uint16_t>(payload_.size());
    DispatchPacket(DecodedPacket{header, payload_}, route_, log_, log_);
  }

  std::vector<std::string> Messages() { return capture_.Messages(); }

  // The number fills the first four bytes and the rest stay zero. size must be at least 4, as the
  // encoder writes four bytes without looking at the vector's length.
  static std::vector<uint8_t> Int32Payload(int32_t value, size_t size = 4) {
    std::vector<uint8_t> payload(size, 0);
    EncodeFixed32(payload.data(), static_cast<uint32_t>(value));
    return payload;
  }

  test::LogCapture capture_;
  EventLog& log_ = capture_.log;
  test::ScriptedDialogs dialogs_;
  test::RecordingDisplay display_;
  test::FakeSystem system_;
  std::atomic<bool> master_ready_{false};
  ControlMessages control_{log_, dialogs_, display_, system_, master_ready_};
  test::RecordingHandlers file_work_;
  int wakes_ = 0;
  // As the station routes: the control messages and the file work's parts.
  PacketRoute route_{{&control_, &file_work_}, [this] { ++wakes_; }};
  std::vector<uint8_t> payload_;
};

// The text must be one that GBK can hold, since the conversion result is used without a check.
// With terminate false the payload has no zero byte, so the reader must stop at its end.
std::vector<uint8_t> Gbk(const std::string& utf8, bool terminate = true) {
  const std::string gbk = *Utf8ToGbk(utf8);
  std::vector<uint8_t> bytes(gbk.begin(), gbk.end());
  if (terminate) bytes.push_back(0);
  return bytes;
}

TEST_F(ControlMessagesTest, NoticeGoesToTheLogOrToABoxAndAlwaysToTheNoticeField) {
  Dispatch(PKT_NOTICE, PF_LAST, Gbk("今天下午停机维护"));
  EXPECT_THAT(Messages(), ElementsAre("主站特别提示：今天下午停机维护"));
  EXPECT_THAT(dialogs_.Boxes(), IsEmpty());
  EXPECT_EQ(display_.Text(DisplayText::Notice), "今天下午停机维护");

  Dispatch(PKT_NOTICE, PF_LAST | PF_MSGBOX, Gbk("请立即升级"));
  ASSERT_EQ(dialogs_.Boxes().size(), 1u);
  EXPECT_EQ(dialogs_.Boxes()[0].text, "请立即升级");
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_EQ(display_.Text(DisplayText::Notice), "请立即升级");

  // An empty payload is still a notice: it logs the bare prefix and clears the field that held the
  // previous text.
  Dispatch(PKT_NOTICE, PacketFlags{}, {});
  EXPECT_EQ(Messages().back(), "主站特别提示：");
  EXPECT_EQ(display_.Text(DisplayText::Notice), "");
}

TEST_F(ControlMessagesTest, NoticeTextEndsAtItsZeroOrAtThePayloadsEnd) {
  // The payload becomes the GBK text, a zero and then X; X must not reach the log.
  std::vector<uint8_t> with_tail = Gbk("前半");
  with_tail.push_back('X');
  Dispatch(PKT_NOTICE, PacketFlags{}, with_tail);
  Dispatch(PKT_NOTICE, PacketFlags{}, Gbk("无结尾", false));
  EXPECT_THAT(Messages(), ElementsAre("主站特别提示：前半", "主站特别提示：无结尾"));
}

TEST_F(ControlMessagesTest, VersionAndLogo) {
  struct Case {
    int32_t version;
    uint8_t byte37;
    bool upgrade;
    bool logo;
  };
  // The first two cases sit on either side of the limit: the client's own version, 20070816, gives
  // no hint, and one more does. -5 must be compared as signed, because as an unsigned number it
  // would look newer. 0x7F sets every bit except the logo bit.
  const Case cases[] = {{20070816, 0x00, false, false}, {20070817, 0x00, true, false},
                        {-5, 0x80, false, true},       {20070815, 0x7F, false, false},
                        {20991231, 0xFF, true, true}};
  for (const Case& c : cases) {
    const size_t before_lines = Messages().size();
    const int before_logos = display_.logos;
    std::vector<uint8_t> payload = Int32Payload(c.version, 53);
    payload[37] = c.byte37;
    Dispatch(PKT_LINK, PF_LAST, payload);
    const auto messages = Messages();
    EXPECT_EQ(messages.size() - before_lines, c.upgrade ? 1u : 0u) << c.version;
    if (c.upgrade) {
      EXPECT_EQ(messages.back(), "您使用的通信程序不是最新版本，请及时升级");
    }
    EXPECT_EQ(display_.logos - before_logos, c.logo ? 1 : 0) << c.version;
  }
  Dispatch(PKT_LINK, PacketFlags{}, {1, 2});  // too short to say anything
  // The two logos come from the -5 and 20991231 cases, so the two-byte payload has added none.
  EXPECT_EQ(display_.logos, 2);
}

TEST_F(ControlMessagesTest, ClockIsSetToTheMastersInstantInTheStationsZone) {
  // Instant 0 is midnight UTC, which reads 08:00:00 in the station's zone, eight hours ahead; in
  // the same way 03:04:05 becomes 11:04:05 below.
  Dispatch(PKT_TIME, PacketFlags{}, Int32Payload(0));
  EXPECT_EQ(system_.clock_settings, (std::vector<int64_t>{0}));
  EXPECT_EQ(Messages().back(), "现在时间 08:00:00");

  Dispatch(PKT_TIME, PacketFlags{}, Int32Payload(1766361600 + 3 * 3600 + 4 * 60 + 5));  // 2025-12-22 03:04:05 UTC
  EXPECT_EQ(Messages().back(), "现在时间 11:04:05");
}

TEST_F(ControlMessagesTest, ClockFailures) {
  system_.clock_refused = true;
  Dispatch(PKT_TIME, PacketFlags{}, Int32Payload(1000));
  EXPECT_EQ(Messages().back(), "不能设置系统时间!请检查您的权限设置!");
  Dispatch(PKT_TIME, PacketFlags{}, Int32Payload(-1));
  EXPECT_EQ(Messages().back(), "不能把主站时间转换为日历时间!");
  Dispatch(PKT_TIME, PacketFlags{}, {1, 2, 3});
  EXPECT_EQ(Messages().back(), "不能把主站时间转换为日历时间!");
  // The single entry is the refused setting of 1000. Neither -1 nor the three-byte payload got as
  // far as the system call.
  EXPECT_EQ(system_.clock_settings.size(), 1u);
}

TEST_F(ControlMessagesTest, KeptClockIsLeftAlone) {
  system_.clock_kept = true;
  Dispatch(PKT_TIME, PacketFlags{}, Int32Payload(1000));
  EXPECT_THAT(system_.clock_settings, IsEmpty());
  EXPECT_THAT(Messages(), IsEmpty());
}

TEST_F(ControlMessagesTest, AckReadyLetsFileWorkBegin) {
  Dispatch(PKT_ACK_READY, PF_LAST, {});
  EXPECT_TRUE(master_ready_);
  // A repeated acceptance is harmless: it logs the same two lines again and leaves the flag set.
  Dispatch(PKT_ACK_READY, PF_LAST, {});
  EXPECT_THAT(Messages(), ElementsAre("收到主站应答，可以发送数据...", "*-----------------------------*",
                                      "收到主站应答，可以发送数据...", "*-----------------------------*"));
}

TEST_F(ControlMessagesTest, FileTypesAreRoutedAndUnknownTypesLoggedAsSignedBytes) {
  for (const PacketType type : {PKT_FILE_DIR, PKT_FILE_REQUEST, PKT_FILE_BEGIN, PKT_FILE_DATA, PKT_FILE_DONE,
                             PKT_UPLOAD_STOP, PKT_UPLOAD_WINDOW, PKT_UPLOAD_LIMIT}) {
    Dispatch(type, PacketFlags{}, std::vector<uint8_t>(MinPayload(type)));
  }
  EXPECT_THAT(file_work_.Handlers(), ElementsAre("OnFileDir", "OnUploadRequest", "OnFileBegin", "OnFileData",
                                                 "OnUploadDone", "OnUploadStop", "OnUploadWindow", "OnUploadLimit"));
  // The list and the request bring work for the send thread at once.
  EXPECT_EQ(wakes_, 2);
  Dispatch(PacketType{99}, PacketFlags{}, {});
  Dispatch(PacketType{200}, PacketFlags{}, {});
  Dispatch(PacketType{61}, PacketFlags{}, {});
  EXPECT_THAT(Messages(), ElementsAre("收到未知类型的包，类型为 99 ！", "收到未知类型的包，类型为 -56 ！",
                                      "收到未知类型的包，类型为 61 ！"));
}

// A payload too short for its type reaches no handler; the file says so.
TEST_F(ControlMessagesTest, ShortPayloadsAreDroppedBeforeTheirHandler) {
  Dispatch(PKT_FILE_BEGIN, PF_LAST, {0x01, 0x00});
  Dispatch(PKT_UPLOAD_WINDOW, PF_LAST, std::vector<uint8_t>(75));
  Dispatch(PKT_FILE_REQUEST, PF_LAST, std::vector<uint8_t>(73));
  EXPECT_THAT(file_work_.calls, IsEmpty());
  EXPECT_EQ(wakes_, 0);
  EXPECT_THAT(Messages(), IsEmpty());
  EXPECT_THAT(capture_.FileText(), ::testing::HasSubstr("主站文件包(PKT_FILE_BEGIN)只有2字节，已丢弃"));
  EXPECT_THAT(capture_.FileText(), ::testing::HasSubstr("主站文件包(PKT_UPLOAD_WINDOW)只有75字节，已丢弃"));
  EXPECT_THAT(capture_.FileText(), ::testing::HasSubstr("主站文件包(PKT_FILE_REQUEST)只有73字节，已丢弃"));
}

}  // namespace
}  // namespace veltra
