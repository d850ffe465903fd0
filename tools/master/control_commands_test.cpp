// The control commands against a fake set of stations.

#include "tools/master/control_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "text/gbk_text.h"
#include "link/packet.h"
#include "link/wire_coding.h"

namespace veltra {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Bytes = std::vector<uint8_t>;

// Accepts work for the stations named in connected and keeps each accepted call in a vector, in
// call order, so a test can check the answer line and also what would have gone out. A refused
// call leaves no trace, which is how the tests show that a wrong line had no effect.
class FakeStations : public StationControl {
 public:
  // The connection is checked before the queue, so an unknown station is NotConnected even while
  // queue_full is set. The bytes are copied because a span does not own what it points to.
  Outcome SendToStation(std::string_view station, std::span<const uint8_t> plain) override {
    if (!connected.contains(std::string(station))) return Outcome::NotConnected;
    if (queue_full) return Outcome::QueueFull;
    sent.emplace_back(std::string(station), Bytes(plain.begin(), plain.end()));
    return Outcome::Done;
  }
  Outcome QuitStation(std::string_view station) override { return Act("quit", station); }
  Outcome DropStation(std::string_view station) override { return Act("drop", station); }
  std::vector<std::string> ConnectedStations() override {
    return {connected.begin(), connected.end()};
  }
  // The answer is a fixed text, so a test that sees it again knows that RunControlLine hands the
  // answer line on unchanged. queue_full plays no part here.
  FileAnswer RunFileCommand(std::string_view station, const FileCommand& command) override {
    if (!connected.contains(std::string(station))) return {Outcome::NotConnected, {}};
    file_commands.push_back(command);
    return {Outcome::Done, "ok file work done"};
  }

  // Shared by quit and drop. It ignores queue_full, so both still succeed when a notice would be
  // refused.
  Outcome Act(const std::string& what, std::string_view station) {
    if (!connected.contains(std::string(station))) return Outcome::NotConnected;
    actions.push_back(what + " " + std::string(station));
    return Outcome::Done;
  }

  // A std::set iterates in sorted order, which gives ConnectedStations the order the interface
  // promises without a sort.
  std::set<std::string> connected = {"4711", "4712"};
  bool queue_full = false;
  std::vector<std::pair<std::string, Bytes>> sent;
  std::vector<std::string> actions;
  std::vector<FileCommand> file_commands;
};

// The decoded header is dereferenced unchecked, so pass a packet known to hold a whole one.
PacketHeader HeaderOf(const Bytes& packet) { return *DecodeHeader(packet); }

// Built from a range and not from a C string, so NUL bytes inside and at the end of the payload
// stay and can be compared. The packet must be at least kHeaderSize bytes long.
std::string PayloadText(const Bytes& packet) {
  return std::string(packet.begin() + kHeaderSize, packet.end());
}

// The three lines differ in their spacing: the closing \r\n is cut off, extra spaces before the
// station are skipped, but the double space inside the text is part of the notice and must
// survive.
TEST(ControlCommandsTest, NoticesCarryTheRestOfTheLineInGbk) {
  FakeStations stations;
  EXPECT_EQ(RunControlLine("notice 4711 请于 15:00 前  上传\r\n", stations),
            "ok notice sent to 4711");
  EXPECT_EQ(RunControlLine("notice-box  4712 hello box", stations), "ok notice sent to 4712");
  EXPECT_EQ(RunControlLine("notice 4711", stations), "ok notice sent to 4711");
  // An ASSERT, because the lines below index into sent and must not run when a packet is absent.
  ASSERT_EQ(stations.sent.size(), 3u);

  const Bytes& plain = stations.sent[0].second;
  EXPECT_EQ(HeaderOf(plain).Type, PKT_NOTICE);
  EXPECT_EQ(HeaderOf(plain).Flags, PF_LAST | PF_CHECKSUM);
  // The terminator is added as a string of one NUL character; adding the literal "\0" would append
  // nothing, since it reads as an empty C string.
  EXPECT_EQ(PayloadText(plain), *Utf8ToGbk("请于 15:00 前  上传") + std::string(1, '\0'));

  EXPECT_EQ(stations.sent[1].first, "4712");
  EXPECT_EQ(HeaderOf(stations.sent[1].second).Flags, PF_LAST | PF_CHECKSUM | PF_MSGBOX);
  // The explicit length 10 covers the 9 characters of "hello box" and the NUL; without it the
  // string would end before the NUL.
  EXPECT_EQ(PayloadText(stations.sent[1].second), std::string("hello box\0", 10));
  EXPECT_EQ(PayloadText(stations.sent[2].second), std::string(1, '\0'));  // an empty notice
}

TEST(ControlCommandsTest, TimeQuitDropAndList) {
  FakeStations stations;
  EXPECT_EQ(RunControlLine("time 4711 -5", stations), "ok time -5 sent to 4711");
  // 2147483647 is the largest signed 32-bit number and still goes through; one more is refused in
  // the test of wrong lines.
  EXPECT_EQ(RunControlLine("time 4711 2147483647", stations), "ok time 2147483647 sent to 4711");
  ASSERT_EQ(stations.sent.size(), 2u);
  const Bytes& plain = stations.sent[0].second;
  EXPECT_EQ(HeaderOf(plain).Type, PKT_TIME);
  ASSERT_EQ(plain.size(), kHeaderSize + 4u);
  // The seconds travel as four bytes in two's complement, so the cast to a signed type is what
  // brings -5 back.
  EXPECT_EQ(static_cast<int32_t>(DecodeFixed32(&plain[kHeaderSize])), -5);

  EXPECT_EQ(RunControlLine("quit 4711", stations), "ok quit sent to 4711");
  EXPECT_EQ(RunControlLine("drop 4712", stations), "ok 4712 dropped");
  EXPECT_EQ(stations.actions, (std::vector<std::string>{"quit 4711", "drop 4712"}));
  EXPECT_EQ(RunControlLine("list", stations), "ok 4711 4712");
  stations.connected.clear();
  // With no station the answer is the bare "ok", without a trailing space.
  EXPECT_EQ(RunControlLine("list", stations), "ok");
}

// The answer is the start of what is expected, since some answers go on with an explanation. The
// line is a std::string so that a case can be put together from parts.
struct Case {
  std::string line;
  const char* answer;
};

TEST(ControlCommandsTest, WrongLinesAreAnsweredWithTheReason) {
  FakeStations stations;
  // Set for the last case of the table. The cases before it must fail for their own reason and so
  // never meet the full queue.
  stations.queue_full = true;
  // Command names are case-sensitive, and a number must fill its whole word: "12x" is refused like
  // "soon". 2147483648 is one above the signed 32-bit range, and the bytes FF FE are not valid
  // UTF-8.
  const Case cases[] = {
      {"", "error empty command"},
      {"   ", "error empty command"},
      {"reboot 4711", "error unknown command reboot"},
      {"NOTICE 4711 x", "error unknown command NOTICE"},
      {"notice", "error usage: notice STATION TEXT"},
      {"quit", "error usage: quit STATION"},
      {"quit 4711 now", "error usage: quit STATION"},
      {"list all", "error usage: list"},
      {"time 4711", "error usage: time STATION SECONDS"},
      {"time 4711 soon", "error SECONDS must be"},
      {"time 4711 2147483648", "error SECONDS must be"},
      {"time 4711 12x", "error SECONDS must be"},
      {"quit ../4711", "error not a station number: ../4711"},
      {"notice 4711 \xff\xfe", "error the text has no GBK form"},
      {"quit 4799", "error station 4799 is not connected"},
      {"notice 4711 x", "error the send queue of station 4711 is full"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(RunControlLine(c.line, stations), StartsWith(c.answer)) << c.line;
  }
  EXPECT_TRUE(stations.sent.empty());
  EXPECT_TRUE(stations.actions.empty());
  stations.queue_full = false;
  // The edge of what fits: 4079 characters and the closing NUL make 4080 payload bytes and pass,
  // one character more does not. The queue had to be freed first, or the longest good notice would
  // be refused too.
  EXPECT_THAT(RunControlLine("notice 4711 " + std::string(4079, 'x'), stations), StartsWith("ok"));
  EXPECT_THAT(RunControlLine("notice 4711 " + std::string(4080, 'x'), stations),
              StartsWith("error the text has no GBK form or does not fit"));
}

TEST(ControlCommandsTest, UploadLimitAndWindowAreBuiltHere) {
  FakeStations stations;
  EXPECT_EQ(RunControlLine("upload-limit 4711 MaxIPUpPktSize 2048", stations),
            "ok upload limit MaxIPUpPktSize=2048 sent to 4711");
  EXPECT_EQ(RunControlLine("upload-window 4711 报表.txt 930 1130 1330 1500", stations),
            "ok upload window of 报表.txt sent to 4711");
  EXPECT_EQ(RunControlLine("upload-window 4711 a.txt 0 0 -1 2400 7 8", stations),
            "ok upload window of a.txt sent to 4711");
  ASSERT_EQ(stations.sent.size(), 3u);

  const Bytes& limit = stations.sent[0].second;
  EXPECT_EQ(HeaderOf(limit).Type, PKT_UPLOAD_LIMIT);
  EXPECT_EQ(HeaderOf(limit).Flags, PF_LAST | PF_CHECKSUM);
  // A name field of 24 bytes, then "2048" with its NUL, which is 5 bytes.
  ASSERT_EQ(limit.size(), kHeaderSize + 24u + 5u);
  // 14 characters of name and 10 NULs fill the 24 bytes. The literal is split before 2048 because
  // \0 followed by digits would be read as one longer octal escape.
  EXPECT_EQ(PayloadText(limit), std::string("MaxIPUpPktSize\0\0\0\0\0\0\0\0\0\0"
                                            "2048\0",
                                            29));

  const Bytes& window = stations.sent[1].second;
  EXPECT_EQ(HeaderOf(window).Type, PKT_UPLOAD_WINDOW);
  // 64 bytes of name and six times of 2 bytes each make 76.
  ASSERT_EQ(window.size(), kHeaderSize + 76u);
  const std::string gbk = *Utf8ToGbk("报表.txt");
  EXPECT_EQ(PayloadText(window).substr(0, gbk.size() + 1), gbk + std::string(1, '\0'));
  // Four times were given, so the last two must arrive as 0.
  const std::vector<int16_t> expected = {930, 1130, 1330, 1500, 0, 0};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(static_cast<int16_t>(DecodeFixed16(&window[kHeaderSize + 64 + 2 * i])), expected[i]);
  }
  const Bytes& extras = stations.sent[2].second;
  // Offset 68 is 64 + 2 * 2, the third time, and shows that -1 is accepted; offset 74 is the sixth
  // and last.
  EXPECT_EQ(static_cast<int16_t>(DecodeFixed16(&extras[kHeaderSize + 68])), -1);
  EXPECT_EQ(DecodeFixed16(&extras[kHeaderSize + 74]), 8u);

  // The limits leave room for a closing NUL: 24 letters are one too many for the 24-byte name, and
  // 64 for the 64-byte file name. 40000 does not fit a signed 16-bit time, and three or seven
  // times are as wrong as "9:30".
  const Case wrong[] = {
      {"upload-limit 4711 MaxIPUpPktSize", "error usage: upload-limit STATION NAME VALUE"},
      {"upload-limit 4711 ABCDEFGHIJKLMNOPQRSTUVWX 1", "error NAME must be at most 23 bytes"},
      {"upload-window 4711 a.txt 930 1130 1330", "error usage: upload-window"},
      {"upload-window 4711 a.txt 930 1130 1330 1500 1 2 3", "error usage: upload-window"},
      {"upload-window 4711 a.txt 930 1130 1330 40000", "error times are"},
      {"upload-window 4711 a.txt 9:30 1130 1330 1500", "error times are"},
      {"upload-window 4711 " + std::string(64, 'n') + " 0 0 0 0", "error NAME has no GBK form"},
      {"upload-window 4799 a.txt 0 0 0 0", "error station 4799 is not connected"},
  };
  for (const Case& c : wrong)
    EXPECT_THAT(RunControlLine(c.line, stations), StartsWith(c.answer)) << c.line;
  EXPECT_EQ(stations.sent.size(), 3u);
}

TEST(ControlCommandsTest, FileCommandsGoToTheStationsFileWork) {
  FakeStations stations;
  for (const char* line : {"corrupt-next 4711", "drop-after 4711 5000", "upload-stop 4712",
                           "request-log 4711", "request-ini 4711"}) {
    EXPECT_EQ(RunControlLine(line, stations), "ok file work done") << line;
  }
  ASSERT_EQ(stations.file_commands.size(), 5u);
  EXPECT_EQ(stations.file_commands[0].kind, FileCommand::Kind::CorruptNext);
  EXPECT_EQ(stations.file_commands[1].kind, FileCommand::Kind::DropAfter);
  EXPECT_EQ(stations.file_commands[1].bytes, 5000u);
  EXPECT_EQ(stations.file_commands[2].kind, FileCommand::Kind::UploadStop);
  EXPECT_EQ(stations.file_commands[3].kind, FileCommand::Kind::RequestLog);
  EXPECT_EQ(stations.file_commands[4].kind, FileCommand::Kind::RequestIni);

  // The name is the rest of the line, so a file name with a space needs no quotes. It reaches the
  // file work in UTF-8, unlike the notice text, which is sent in GBK.
  EXPECT_EQ(RunControlLine("push 4711 月报 2026.txt", stations), "ok file work done");
  ASSERT_EQ(stations.file_commands.size(), 6u);
  EXPECT_EQ(stations.file_commands[5].kind, FileCommand::Kind::Push);
  EXPECT_EQ(stations.file_commands[5].name, "月报 2026.txt");
  EXPECT_THAT(RunControlLine("push 4711", stations), StartsWith("error usage: push STATION NAME"));
  // Takes the push away again, so that the count at the end is compared with the five commands of
  // the loop.
  stations.file_commands.pop_back();

  // Zero and negative counts are refused before the command reaches the station.
  EXPECT_THAT(RunControlLine("drop-after 4711 0", stations), StartsWith("error BYTES must be"));
  EXPECT_THAT(RunControlLine("drop-after 4711 -3", stations), StartsWith("error BYTES must be"));
  EXPECT_THAT(RunControlLine("request-log 4799", stations),
              StartsWith("error station 4799 is not connected"));
  EXPECT_EQ(stations.file_commands.size(), 5u);
}

TEST(ControlCommandsTest, HelpNamesEveryCommand) {
  FakeStations stations;
  // The help is asked for both as a command and through the function. The match is by substring,
  // so the order of the commands and the text around each usage stay free.
  const std::string help = RunControlLine("help", stations);
  for (const char* usage :
       {"notice STATION TEXT", "notice-box STATION TEXT", "quit STATION", "drop STATION",
        "time STATION SECONDS", "list", "corrupt-next STATION", "drop-after STATION BYTES",
        "upload-limit STATION NAME VALUE", "upload-window STATION NAME", "upload-stop STATION",
        "request-log STATION", "request-ini STATION"}) {
    EXPECT_THAT(help, HasSubstr(usage));
    EXPECT_THAT(ControlCommandsHelp(), HasSubstr(usage));
  }
}

}  // namespace
}  // namespace veltra
