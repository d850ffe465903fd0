#include "link/packet_receiver.h"

#include <deque>

#include "link/codec_test_fixture.h"
#include "link/recording_handlers.h"
#include "tests/support/log_capture.h"

namespace veltra {
namespace {

using test::Bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The link's receive buffer, filled by the test.
class ScriptedSource : public ByteSource {
 public:
  unsigned Read(void* buffer, unsigned length) override {
    ++reads;
    const unsigned n = std::min<unsigned>(length, static_cast<unsigned>(bytes.size()));
    std::copy_n(bytes.begin(), n, static_cast<uint8_t*>(buffer));
    bytes.erase(bytes.begin(), bytes.begin() + n);
    return n;
  }
  void Add(const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
  std::deque<uint8_t> bytes;
  int reads = 0;
};

class PacketReceiverTest : public ::testing::Test {
 protected:
  // The wire bytes of one packet as the master's codec would send it.
  Bytes Wire(PacketType type, PacketFlags flags, const Bytes& payload) {
    const Bytes plain = test::PlainPacket(type, flags, payload);
    // at(0) below must find this packet, not one from an earlier call; if nothing was sent, it
    // throws.
    sink_.sent.clear();
    EXPECT_TRUE(codec_.SendPacket(plain.data(), static_cast<int>(plain.size()), true));
    return sink_.sent.at(0);
  }

  ReceiveResult Deal(SocketError error = SocketError::None) { return receiver_.DealReceive(error, source_, route_); }

  std::vector<std::string> Messages() { return capture_.Messages(); }

  test::LogCapture capture_;
  EventLog& log_ = capture_.log;
  test::RecordingSink sink_;
  CipherTable table_ = DefaultCipherTable();
  PacketCodec codec_{sink_, capture_.clock, log_, table_};
  PacketReceiver receiver_{codec_, log_};
  ScriptedSource source_;
  test::RecordingHandlers recorder_;
  PacketRoute route_{{&recorder_}, {}};
};

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST_F(PacketReceiverTest, PacketsAreAssembledAcrossReadsByteByByteOrAllAtOnce) {
  Bytes stream;
  const Bytes payload(3000, 'p');
  for (const Bytes& wire : {Wire(PKT_NOTICE, PF_CHECKSUM, Text("hello")), Wire(PKT_FILE_DATA, PF_COMPRESS | PF_ENCRYPT | PF_CHECKSUM, payload),
                            Wire(PKT_ACK_READY, PacketFlags{}, {})}) {
    stream.insert(stream.end(), wire.begin(), wire.end());
  }
  // One byte per link event.
  for (const uint8_t byte : stream) {
    source_.Add({byte});
    ASSERT_EQ(Deal(), ReceiveResult::AllTaken);
  }
  const auto one_by_one = recorder_.calls;
  recorder_.calls.clear();
  // Everything in one read.
  source_.Add(stream);
  ASSERT_EQ(Deal(), ReceiveResult::AllTaken);
  EXPECT_EQ(recorder_.calls, one_by_one);
  ASSERT_EQ(one_by_one.size(), 3u);
  EXPECT_EQ(one_by_one[0].handler, "ShowNotice");
  EXPECT_EQ(one_by_one[0].payload, Text("hello"));
  EXPECT_EQ(one_by_one[1].handler, "OnFileData");
  EXPECT_EQ(one_by_one[1].payload, payload);
  EXPECT_EQ(one_by_one[2].handler, "OnAckReady");
}

TEST_F(PacketReceiverTest, LongestPayloadIsAcceptedAndOneMoreDropsTheLinkBeforeItsPayload) {
  const Bytes full(kMaxPayload, 'x');
  source_.Add(Wire(PKT_FILE_DATA, PacketFlags{}, full));
  EXPECT_EQ(Deal(), ReceiveResult::AllTaken);
  ASSERT_EQ(recorder_.calls.size(), 1u);
  EXPECT_EQ(recorder_.calls[0].payload, full);

  Bytes header = Wire(PKT_FILE_DATA, PacketFlags{}, {});
  test::Rewrite(header, [](PacketHeader& h) {
    h.Type = PacketType{200};
    h.DataLen = kMaxPayload + 1;
  });
  source_.Add(header);
  source_.Add(Bytes(100, 'y'));
  EXPECT_EQ(Deal(), ReceiveResult::DropConnection);
  EXPECT_EQ(source_.bytes.size(), 100u) << "no payload byte was read";
  EXPECT_EQ(Messages().back(), "主站发来的类型为-56的包长度超长(4081)! 断开连接!");
}

TEST_F(PacketReceiverTest, IdleIsConsumedSilentlyAndQuitDropsTheLink) {
  Bytes idle = Wire(PKT_IDLE, PF_LAST, {});
  idle[12] ^= 0xFF;  // a wrong checksum would be logged if the packet were decoded
  source_.Add(idle);
  source_.Add(Wire(PKT_IDLE, PF_LAST | PF_CHECKSUM, {}));
  EXPECT_EQ(Deal(), ReceiveResult::AllTaken);
  EXPECT_THAT(recorder_.calls, IsEmpty());
  EXPECT_THAT(Messages(), IsEmpty());

  source_.Add(Wire(PKT_QUIT, PF_LAST, {}));
  source_.Add(Wire(PKT_NOTICE, PacketFlags{}, Text("after")));
  EXPECT_EQ(Deal(), ReceiveResult::DropConnection);
  EXPECT_THAT(Messages(), ElementsAre("收到Quit包，连接中断"));
  EXPECT_THAT(recorder_.calls, IsEmpty());
}

TEST_F(PacketReceiverTest, BadPacketCostsOnlyItself) {
  Bytes bad = Wire(PKT_NOTICE, PF_CHECKSUM, Text("broken"));
  bad.back() ^= 0x01;
  source_.Add(Wire(PKT_NOTICE, PF_CHECKSUM, Text("before")));
  source_.Add(bad);
  source_.Add(Wire(PKT_NOTICE, PF_CHECKSUM, Text("after")));
  EXPECT_EQ(Deal(), ReceiveResult::AllTaken);
  ASSERT_EQ(recorder_.calls.size(), 2u);
  EXPECT_EQ(recorder_.calls[0].payload, Text("before"));
  EXPECT_EQ(recorder_.calls[1].payload, Text("after"));
  EXPECT_EQ(Messages().size(), 1u);
}

// Bad packets of the kinds a misbehaving master sends, each with the line
// the station writes for it.
struct FaultyPacket {
  const char* kind;
  Bytes wire;
  std::string line;
};

class PacketFaultsTest : public PacketReceiverTest {
 protected:
  Bytes WrongChecksum() {
    Bytes bad = Wire(PKT_NOTICE, PF_CHECKSUM, Text("broken"));
    bad.back() ^= 0x01;
    return bad;
  }
  // Enciphered, but not in whole blocks of 8 bytes.
  Bytes Undecipherable() {
    Bytes bad = test::PlainPacket(PKT_NOTICE, PF_ENCRYPT, Text("odd!"));
    test::Rewrite(bad, [](PacketHeader& h) { h.DataLen = 4; h.OrgLen = 4; });
    return bad;
  }
  Bytes DamagedZlib() {
    Bytes bad = test::PlainPacket(PKT_NOTICE, PF_COMPRESS, Bytes(40, 0x5A));
    test::Rewrite(bad, [](PacketHeader& h) { h.DataLen = 40; h.ZipLen = 40; h.OrgLen = 100; });
    return bad;
  }
  Bytes OrgLenBeyondData() {
    Bytes bad = test::PlainPacket(PKT_NOTICE, PacketFlags{}, Text("short"));
    test::Rewrite(bad, [](PacketHeader& h) { h.DataLen = 5; h.OrgLen = 6; });
    return bad;
  }
  Bytes Unknown(uint8_t type) {
    Bytes bad = Wire(PKT_NOTICE, PacketFlags{}, {});
    bad[0] = type;
    return bad;
  }
  Bytes OverlongHeader() {
    Bytes header = Wire(PKT_FILE_DATA, PacketFlags{}, {});
    test::Rewrite(header, [](PacketHeader& h) { h.DataLen = kMaxPayload + 1; });
    return header;
  }
};

// Every distinct fault within a minute is the operator's diagnosis: one of
// each kind, after another kind has just been reported, is written whole, and
// so is the line that says why the link is dropped.
TEST_F(PacketFaultsTest, DistinctFaultsWithinAMinuteAreAllLogged) {
  const std::vector<FaultyPacket> faults = {
      {"checksum", WrongChecksum(), "收到一个错误的数据包，校验值为"},
      {"cipher", Undecipherable(), "解密出错!"},
      {"zlib", DamagedZlib(), "解压数据包出错:压缩数据已被破坏! 丢弃!"},
      {"OrgLen", OrgLenBeyondData(), "收到一个错误的数据包，原始长度6大于数据长度5，已丢弃!"},
      {"type 99", Unknown(99), "收到未知类型的包，类型为 99 ！"},
      {"type 200", Unknown(200), "收到未知类型的包，类型为 -56 ！"},
      {"type 255", Unknown(255), "收到未知类型的包，类型为 -1 ！"},
      {"type 61", Unknown(61), "收到未知类型的包，类型为 61 ！"},
  };
  for (const FaultyPacket& fault : faults) source_.Add(fault.wire);
  source_.Add(OverlongHeader());
  EXPECT_EQ(Deal(), ReceiveResult::DropConnection);
  const std::vector<std::string> lines = Messages();
  ASSERT_EQ(lines.size(), faults.size() + 1) << ::testing::PrintToString(lines);
  for (size_t i = 0; i < faults.size(); ++i) {
    EXPECT_THAT(lines[i], ::testing::StartsWith(faults[i].line)) << faults[i].kind;
  }
  EXPECT_EQ(lines.back(), "主站发来的类型为54的包长度超长(4081)! 断开连接!");
}

// A flood of one kind: ten lines whole, the rest counted and summed up once a
// minute, while a fault of another kind is still written at once.
TEST_F(PacketFaultsTest, FloodOfOneKindIsBoundedAndSummedUpOnceAMinute) {
  const Bytes bad = WrongChecksum();
  for (int i = 0; i < 3000; ++i) source_.Add(bad);
  source_.Add(Unknown(99));
  EXPECT_EQ(Deal(), ReceiveResult::AllTaken);
  ASSERT_EQ(Messages().size(), kRepeatBurst + 1);
  const std::string checksum_line = Messages().at(0);
  EXPECT_THAT(checksum_line, ::testing::StartsWith("收到一个错误的数据包，校验值为"));
  EXPECT_EQ(Messages().back(), "收到未知类型的包，类型为 99 ！");

  capture_.clock.Advance(30 * 1000);
  source_.Add(bad);
  EXPECT_EQ(Deal(), ReceiveResult::AllTaken);
  EXPECT_EQ(Messages().size(), kRepeatBurst + 1) << "no summary before a minute has passed";

  capture_.clock.Advance(31 * 1000);
  source_.Add(bad);
  EXPECT_EQ(Deal(), ReceiveResult::AllTaken);
  // The summary is due at the start of the read; the packet it brings is the
  // first repeat of the next minute.
  ASSERT_EQ(Messages().size(), kRepeatBurst + 2);
  EXPECT_EQ(Messages().back(), "61秒内又发生2991次同类错误，最近一次：" + checksum_line);

  // Repeats that stop are summed up at the next read after the minute, even
  // when it brings only good packets.
  capture_.clock.Advance(60 * 1000);
  source_.Add(Wire(PKT_ACK_READY, PacketFlags{}, {}));
  EXPECT_EQ(Deal(), ReceiveResult::AllTaken);
  ASSERT_EQ(Messages().size(), kRepeatBurst + 3);
  EXPECT_EQ(Messages().back(), "60秒内又发生1次同类错误，最近一次：" + checksum_line);

  // After a quiet minute the kind is news again, a burst of it whole.
  capture_.clock.Advance(60 * 1000);
  for (unsigned i = 0; i < kRepeatBurst + 1; ++i) source_.Add(bad);
  EXPECT_EQ(Deal(), ReceiveResult::AllTaken);
  EXPECT_EQ(Messages().size(), 2 * kRepeatBurst + 3);
  EXPECT_EQ(Messages().back(), checksum_line);
}

// A master that never stops sending one bad packet after another: after its
// burst the kind costs one line a minute, however long it goes on.
TEST_F(PacketFaultsTest, PersistentFloodCostsOneLineAMinute) {
  const Bytes bad = WrongChecksum();
  for (int second = 0; second < 600; ++second) {
    for (int i = 0; i < 5; ++i) source_.Add(bad);
    ASSERT_EQ(Deal(), ReceiveResult::AllTaken);
    capture_.clock.Advance(1000);
  }
  const std::vector<std::string> lines = Messages();
  // The burst, then a summary at 60 s, 120 s ... 540 s.
  ASSERT_EQ(lines.size(), kRepeatBurst + 9);
  EXPECT_EQ(lines[kRepeatBurst], "60秒内又发生290次同类错误，最近一次：" + lines[0]);
  EXPECT_EQ(lines.back(), "60秒内又发生300次同类错误，最近一次：" + lines[0]);
}

// Link events still queued when the link is dropped must not report the
// overlong header again; the next connection reads afresh.
TEST_F(PacketReceiverTest, OverlongHeaderIsReportedOncePerDrop) {
  Bytes header = Wire(PKT_FILE_DATA, PacketFlags{}, {});
  test::Rewrite(header, [](PacketHeader& h) { h.DataLen = kMaxPayload + 1; });
  source_.Add(header);
  EXPECT_EQ(Deal(), ReceiveResult::DropConnection);
  for (int event = 0; event < 10; ++event) {
    source_.Add(Bytes(16, 'g'));
    EXPECT_EQ(Deal(), ReceiveResult::AllTaken);
  }
  EXPECT_EQ(Messages().size(), 1u);
  receiver_.Reset();
  source_.bytes.clear();
  source_.Add(Wire(PKT_NOTICE, PacketFlags{}, Text("next")));
  EXPECT_EQ(Deal(), ReceiveResult::AllTaken);
  ASSERT_EQ(recorder_.calls.size(), 1u);
}

TEST_F(PacketReceiverTest, ReceiveErrorIsLoggedWithItsText) {
  EXPECT_EQ(Deal(SocketError::ConnectionReset), ReceiveResult::DropConnection);
  EXPECT_EQ(Messages().back(), "接收数据出错：10054，连接被对方重置");
}

TEST_F(PacketReceiverTest, ResetForgetsAPartialPacket) {
  const Bytes wire = Wire(PKT_NOTICE, PacketFlags{}, Text("whole"));
  source_.Add(Bytes(wire.begin(), wire.begin() + 20));
  EXPECT_EQ(Deal(), ReceiveResult::AllTaken);
  receiver_.Reset();
  source_.Add(wire);
  EXPECT_EQ(Deal(), ReceiveResult::AllTaken);
  ASSERT_EQ(recorder_.calls.size(), 1u);
  EXPECT_EQ(recorder_.calls[0].payload, Text("whole"));
}

TEST_F(PacketReceiverTest, RandomAndTruncatedStreamsNeverCrashOrStall) {
  std::mt19937 random(7);
  const Bytes good = Wire(PKT_FILE_DIR, PF_COMPRESS | PF_ENCRYPT | PF_CHECKSUM, Bytes(800, 'd'));
  for (int round = 0; round < 3000; ++round) {
    PacketReceiver receiver(codec_, log_);
    ScriptedSource source;
    Bytes stream = good;
    switch (round % 3) {
      case 0:  // noise
        stream.resize(random() % 6000);
        for (auto& b : stream) b = static_cast<uint8_t>(random());
        break;
      case 1:  // a good packet cut short
        stream.resize(random() % good.size());
        break;
      default:  // a good packet with flipped bytes
        for (int i = 0; i < 4; ++i) stream[random() % stream.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        break;
    }
    source.Add(stream);
    // Either every byte is taken (a partial packet waits for more) or the link is dropped.
    const ReceiveResult result = receiver.DealReceive(SocketError::None, source, route_);
    ASSERT_TRUE(result == ReceiveResult::DropConnection ||
                (result == ReceiveResult::AllTaken && source.bytes.empty()))
        << "round " << round;
    if (round % 50 == 0) capture_.panel.Lines();
  }
}

}  // namespace
}  // namespace veltra
