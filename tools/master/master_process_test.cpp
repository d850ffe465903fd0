// veltra-master as shipped: the real executable, driven by a TLS client that
// plays the station.

#include "tools/master/testing/master_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "config/station_settings.h"
#include "link/link_packets.h"
#include "link/wire_coding.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"
#include "tools/master/testing/test_station.h"

namespace veltra {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// StartMaster adds this number to the setup it is given, so each master it starts knows 4711. The
// tests use 4799 as the number the master does not know.
const char* const kStation = "4711";
// The wrong password used in the tests shares the prefix Pw-7f3a, so one search of the output for
// that prefix covers both.
const char* const kPassword = "Pw-7f3a-secret";

using test::PayloadText;
using test::Received;
using test::TestStation;

// Gives each test its own temporary folder and helpers to start a master in it and sign a station
// on. GoogleTest makes a new fixture object for each test, so nothing a master writes is seen by
// the next one.
class MasterProcessTest : public ::testing::Test {
 protected:
  // Starts a master with the station 4711 and the given options.
  std::unique_ptr<test::MasterProcess> StartMaster(test::MasterSetup setup = {}) {
    // Appended to whatever the caller passed, so a test can write MasterSetup as {{}, false,
    // {options}} and leave the station list empty.
    setup.stations.push_back({kStation, kPassword});
    auto master = std::make_unique<test::MasterProcess>(temp_.path(), setup);
    // EXPECT and not ASSERT: the ASSERT macros return without a value and do not compile in a
    // function that returns one. A failed start is recorded and the test goes on with the object
    // it got.
    EXPECT_TRUE(master->started()) << master->failure();
    return master;
  }

  // A station connected and signed on; the three answers checked.
  std::unique_ptr<TestStation> SignOn(test::MasterProcess& master) {
    auto station = std::make_unique<TestStation>(master.address(), master.port());
    EXPECT_TRUE(station->connected());
    EXPECT_TRUE(station->SendLink(kStation, kPassword));
    EXPECT_TRUE(station->SendPacket(PKT_IDLE, PF_LAST));  // as a station does next
    // The answers are expected in exactly this order. Reading them here also means that a later
    // Next in the test gives what the test itself provoked, not a leftover of the sign-on.
    for (const PacketType type : {PKT_LINK, PKT_TIME, PKT_ACK_READY}) {
      const auto answer = station->Next();
      EXPECT_TRUE(answer && answer->header.Type == type) << "waiting for type " << int{TypeByte(type)};
    }
    return station;
  }

  // The masters are locals of the test bodies and are destroyed before the fixture, so the folder
  // outlives the process that works in it.
  test::TempDir temp_;
};

// Follows one good sign-on from both ends: first the three packets the station receives, then the
// lines the master logs about the same exchange.
TEST_F(MasterProcessTest, RightPasswordIsAnsweredWithVersionTimeAndReady) {
  // The version given here, 20070817, is one above the 20070816 the station reports in its link
  // packet, so the two cannot be mistaken for each other in the checks below.
  auto master = StartMaster({{}, false, {"--newest-version", "20070817", "--logo"}});
  TestStation station(master->address(), master->port());
  ASSERT_TRUE(station.connected());
  ASSERT_TRUE(station.SendLink(kStation, kPassword));
  ASSERT_TRUE(station.SendPacket(PKT_IDLE, PF_LAST));

  const auto link = station.Next();
  ASSERT_TRUE(link);
  EXPECT_EQ(link->header.Type, PKT_LINK);
  ASSERT_EQ(link->payload.size(), 53u);
  // The first four payload bytes carry the value of --newest-version, not the client version the
  // station sent.
  EXPECT_EQ(static_cast<int32_t>(DecodeFixed32(link->payload.data())), 20070817);
  EXPECT_EQ(link->payload[37] & 0x80, 0x80);

  const auto time = station.Next();
  ASSERT_TRUE(time);
  EXPECT_EQ(time->header.Type, PKT_TIME);
  ASSERT_GE(time->payload.size(), 4u);
  // Decoded as a signed 32-bit number and only then widened, so the comparison below is made on
  // signed values.
  const int64_t master_clock = static_cast<int32_t>(DecodeFixed32(time->payload.data()));
  // The five seconds allow for the time between the master filling in its clock and this line
  // reading the test's own.
  EXPECT_NEAR(static_cast<double>(master_clock), static_cast<double>(std::time(nullptr)), 5.0);

  const auto ready = station.Next();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->header.Type, PKT_ACK_READY);

  // The answer is \"ok\" followed by the signed-on numbers; with nobody signed on it is just
  // \"ok\".
  EXPECT_EQ(master->Control("list"), "ok 4711");
  // The idle packet is logged once the session has read it, which can be after the answers.
  EXPECT_TRUE(master->process().WaitForOutput("received PKT_IDLE", 5s));
  // Taken after the wait above, so the text is sure to hold the PKT_IDLE line checked below.
  const std::string out = master->process().Stdout();
  EXPECT_THAT(out, HasSubstr("station 4711] signed on: client version 20070816, user type 1, "
                             "line type 1 (ground)"));
  EXPECT_THAT(out,
              HasSubstr("received PKT_LINK (type 11) flags 0x84 DataLen 53 ZipLen 53 OrgLen 53"));
  // PF_LAST alone is logged as 0x80, and a packet sent without a payload as DataLen 0.
  EXPECT_THAT(out, HasSubstr("received PKT_IDLE (type 1) flags 0x80 DataLen 0"));
  EXPECT_THAT(out, Not(HasSubstr(kPassword)));
}

// Wrong password, unknown station and invalid number all get the same notice, so the station
// cannot tell which it was; only the master's log names the reason.
TEST_F(MasterProcessTest, RefusedSignOnIsToldThenQuitThenClosed) {
  auto master = StartMaster();
  // The logged member is the text expected after \"sign-on refused: \".
  struct Case {
    const char* station;
    const char* password;
    const char* logged;
  };
  // The last two would lead out of the stations folder if they were used as a folder name.
  // StationDir builds no path from a number IsValidStationNumber refuses.
  const Case cases[] = {
      {kStation, "Pw-7f3a-wrong", "station 4711: wrong password"},
      {kStation, "", "station 4711: wrong password"},
      {"4799", kPassword, "station 4799: unknown station"},
      {"..", kPassword, "\"..\" is not a valid station number"},
      {"../4711", kPassword, "\"../4711\" is not a valid station number"},
  };
  // Each case opens a new connection to the same master, which also shows that a refusal ends the
  // connection and not the process.
  for (const Case& c : cases) {
    TestStation station(master->address(), master->port());
    ASSERT_TRUE(station.connected());
    ASSERT_TRUE(station.SendLink(c.station, c.password));
    const auto notice = station.Next();
    ASSERT_TRUE(notice) << c.station;
    EXPECT_EQ(notice->header.Type, PKT_NOTICE);
    EXPECT_FALSE(notice->header.Flags.Has(PF_MSGBOX));
    EXPECT_EQ(PayloadText(*notice), "小站号或密码错误，拒绝连接");
    const auto quit = station.Next();
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->header.Type, PKT_QUIT);
    EXPECT_TRUE(station.WaitForClose());
    // Waited for and not read at once, because the line comes from another process and need not
    // have arrived when the station sees the close.
    EXPECT_TRUE(master->process().WaitForOutput(std::string("sign-on refused: ") + c.logged, 2s))
        << c.logged;
  }
  EXPECT_EQ(master->Control("list"), "ok");
  // The common prefix is searched for, so neither the right password nor the wrong one may appear
  // in the output.
  EXPECT_THAT(master->process().Stdout(), Not(HasSubstr("Pw-7f3a")));
}

// A station that writes after its sign-on (its keep-alives) must still read
// the refusal: the master closes without leaving those bytes unread, which
// would reset the connection and discard what it sent last.
TEST_F(MasterProcessTest, RefusalReachesAStationThatWroteAfterItsSignOn) {
  auto master = StartMaster();
  TestStation station(master->address(), master->port());
  ASSERT_TRUE(station.connected());
  ASSERT_TRUE(station.SendLink(kStation, "Pw-7f3a-wrong"));
  // More than the master reads before it answers, so some is still unread
  // when it closes.
  for (int i = 0; i < 20000; ++i) ASSERT_TRUE(station.SendPacket(PKT_IDLE, PF_LAST));
  // Read nothing until the master has closed its end.
  ASSERT_TRUE(master->process().WaitForOutput("connection closed", 5s));
  // Both packets were sent before the close and have to be waiting in the station's receive
  // buffer; after a reset this Next would come back empty.
  const auto notice = station.Next();
  ASSERT_TRUE(notice);
  EXPECT_EQ(PayloadText(*notice), "小站号或密码错误，拒绝连接");
  const auto quit = station.Next();
  EXPECT_TRUE(quit && quit->header.Type == PKT_QUIT);
  EXPECT_TRUE(station.WaitForClose());
}

TEST_F(MasterProcessTest, MalformedLinkIsRefusedAndStrayPacketsClose) {
  // One master serves all four blocks. The station of each block goes out of scope at its end, so
  // each block starts with a new connection and a master that has survived the one before.
  auto master = StartMaster();
  {
    // A PKT_LINK whose station number runs over its field.
    const ServerEntry server{kStation, "127.0.0.1", "地面", 1};
    LinkPacketBytes link = BuildLinkPacket(server, kPassword, 1);
    // Fills 16 bytes from payload offset 4 with the digit 7, which leaves no zero byte among them
    // to end the number.
    std::fill_n(link.bytes.begin() + kHeaderSize + 4, 16, uint8_t{'7'});
    TestStation station(master->address(), master->port());
    ASSERT_TRUE(station.SendLink(link.bytes));
    const auto notice = station.Next();
    ASSERT_TRUE(notice);
    EXPECT_EQ(PayloadText(*notice), "登录包格式错误，拒绝连接");
    const auto quit = station.Next();
    EXPECT_TRUE(quit && quit->header.Type == PKT_QUIT);
    EXPECT_TRUE(station.WaitForClose());
  }
  {
    // Anything but PKT_LINK or PKT_IDLE before sign-on ends the connection.
    TestStation station(master->address(), master->port());
    // Sent first to show that an idle packet is tolerated before sign-on: the log line checked
    // below names PKT_FILE_DIR as the reason for closing.
    ASSERT_TRUE(station.SendPacket(PKT_IDLE, PF_LAST));
    ASSERT_TRUE(station.SendPacket(PKT_FILE_DIR, PF_LAST | PF_CHECKSUM, Bytes(80, 'a')));
    EXPECT_FALSE(station.Next(3s));
    // An empty Next could also mean that the three seconds ran out; closed() shows that the
    // connection really ended, and that no notice or PKT_QUIT came before.
    EXPECT_TRUE(station.closed());
    EXPECT_TRUE(master->process().WaitForOutput("PKT_FILE_DIR before sign-on: closing", 2s));
  }
  {
    // A header announcing more than 4080 bytes is refused before its payload.
    TestStation station(master->address(), master->port());
    Bytes header(kHeaderSize, 0);
    header[0] = TypeByte(PKT_FILE_DATA);
    // The payload length is the 16-bit field at offset 2. 4081 is one more than the limit, the
    // smallest value that must be refused.
    EncodeFixed16(&header[2], 4081);
    ASSERT_TRUE(station.SendRaw(header));
    EXPECT_TRUE(station.WaitForClose());
    EXPECT_TRUE(
        master->process().WaitForOutput("announcing 4081 payload bytes, more than 4080", 2s));
  }
  {
    // A PKT_LINK with a bad checksum is dropped; the connection stays, and
    // a good one signs on.
    const ServerEntry server{kStation, "127.0.0.1", "地面", 1};
    LinkPacketBytes link = BuildLinkPacket(server, kPassword, 1);
    Bytes wire(link.bytes.begin(), link.bytes.end());
    PacketHeader h = *DecodeHeader(wire);
    // All three lengths agree with the 53-byte payload, which leaves the checksum as the field
    // that is wrong.
    h.DataLen = h.ZipLen = h.OrgLen = 53;
    h.Checksum = 12345;
    EncodeHeader(h, wire);
    TestStation station(master->address(), master->port());
    ASSERT_TRUE(station.SendRaw(wire));
    EXPECT_TRUE(master->process().WaitForOutput("bad packet dropped", 2s));
    EXPECT_THAT(master->process().Stdout(), HasSubstr("codec: 收到一个错误的数据包，校验值为0x"));
    // Sent on the same connection as the bad packet, which shows that the reader found the start
    // of the next packet after dropping one.
    ASSERT_TRUE(station.SendLink(kStation, kPassword));
    const auto answer = station.Next();
    EXPECT_TRUE(answer && answer->header.Type == PKT_LINK);
  }
  EXPECT_THAT(master->process().Stdout(), Not(HasSubstr(kPassword)));
}

// Sends each kind of command that reaches a signed-on station and compares the answer to the
// operator with the packet the station gets. The quit comes last because it ends the connection.
TEST_F(MasterProcessTest, ControlCommandsReachTheStation) {
  auto master = StartMaster();
  auto station = SignOn(*master);

  // Everything after the station number is the text, inner spaces included.
  EXPECT_EQ(master->Control("notice 4711 请于 15:00 前上传"), "ok notice sent to 4711");
  auto notice = station->Next();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->header.Type, PKT_NOTICE);
  EXPECT_FALSE(notice->header.Flags.Has(PF_MSGBOX));
  EXPECT_EQ(PayloadText(*notice), "请于 15:00 前上传");

  // Through the command-line client, as a script does.
  test::ChildProcess client({test::MasterExecutable(), "control", master->control_path().string(),
                             "notice-box", "4711", "系统", "维护"});
  // An \"ok\" answer makes the client exit with 0, and an \"error\" answer, as for station 4799
  // below, with 1. Either way the answer goes to standard output.
  EXPECT_EQ(client.Wait(10s), 0);
  EXPECT_EQ(client.Stdout(), "ok notice sent to 4711\n");
  notice = station->Next();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->header.Flags.Has(PF_MSGBOX));
  // The client was given two separate arguments for the text; they arrive joined by one space.
  EXPECT_EQ(PayloadText(*notice), "系统 维护");

  // The number given is sent as it stands, not the master's clock: 86400 comes back out of the
  // payload unchanged.
  EXPECT_EQ(master->Control("time 4711 86400"), "ok time 86400 sent to 4711");
  const auto time = station->Next();
  ASSERT_TRUE(time);
  EXPECT_EQ(time->header.Type, PKT_TIME);
  EXPECT_EQ(DecodeFixed32(time->payload.data()), 86400u);

  test::ChildProcess wrong(
      {test::MasterExecutable(), "control", master->control_path().string(), "quit", "4799"});
  EXPECT_EQ(wrong.Wait(10s), 1);
  EXPECT_EQ(wrong.Stdout(), "error station 4799 is not connected\n");

  EXPECT_EQ(master->Control("quit 4711"), "ok quit sent to 4711");
  const auto quit = station->Next();
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->header.Type, PKT_QUIT);
  EXPECT_TRUE(station->WaitForClose());
  // A quit ends the connection in an orderly way after its packet. The test of drop expects the
  // opposite here.
  EXPECT_TRUE(station->closed_cleanly());
  // The number leaves the list on the session's own thread, so the test waits for the session's
  // end before it asks for the list.
  EXPECT_TRUE(master->process().WaitForOutput("station 4711] connection closed", 5s));
  EXPECT_EQ(master->Control("list"), "ok");
}

// The first connection is still open and healthy when the second signs on, so its end can only
// come from the replacement.
TEST_F(MasterProcessTest, DropClosesWithoutAWordAndASecondSignOnReplacesTheFirst) {
  auto master = StartMaster();
  auto first = SignOn(*master);
  auto second = SignOn(*master);
  EXPECT_TRUE(first->WaitForClose());
  // No wait is needed: OnSignedOn logs this line before it calls Drop, so it is written before the
  // close the first station has just seen.
  EXPECT_THAT(master->process().Stdout(),
              HasSubstr("station 4711 signed on again: dropping its older connection"));
  // The number stays listed although the first session has ended, because OnEnded removes an entry
  // only when it still belongs to the session that ends.
  EXPECT_EQ(master->Control("list"), "ok 4711");

  EXPECT_EQ(master->Control("drop 4711"), "ok 4711 dropped");
  // Nothing may arrive, not even PKT_QUIT; the two checks after it tell a closed connection from a
  // mere timeout and a drop from an orderly close.
  EXPECT_FALSE(second->Next(3s));
  EXPECT_TRUE(second->closed());
  EXPECT_FALSE(second->closed_cleanly());
  EXPECT_TRUE(master->process().WaitForOutput("dropping the connection", 2s));
}

TEST_F(MasterProcessTest, GarbageFromASignedOnStationIsDroppedNotFatal) {
  auto master = StartMaster();
  auto station = SignOn(*master);
  // The fixed seed gives the same 300 packets on every run, so a failure can be repeated.
  std::mt19937 random(20070816);
  for (int i = 0; i < 300; ++i) {
    // Every kind of header: wrong checksums, cipher on odd lengths, ZipLen
    // and OrgLen beyond DataLen, compressed garbage; only DataLen is honest.
    Bytes packet(kHeaderSize + random() % 200);
    for (uint8_t& b : packet) b = static_cast<uint8_t>(random());
    // The wait after the loop takes the line about PKT_QUIT as the sign that everything was read.
    // A random packet of that type would produce the line too early.
    if (packet[0] == TypeByte(PKT_QUIT)) packet[0] = TypeByte(PKT_FILE_DONE);
    // Keeps the stream in step: the master finds the next header by this length. The payload is at
    // most 199 bytes, while a random length above 4080 would close the connection.
    EncodeFixed16(&packet[2], static_cast<uint16_t>(packet.size() - kHeaderSize));
    ASSERT_TRUE(station->SendRaw(packet));
    // The master logs every packet: read its output, or the pipe fills and
    // the master waits for the test.
    if (i % 20 == 0) master->process().Stdout();
  }
  // A station's own PKT_QUIT is one more packet the master does not handle.
  ASSERT_TRUE(station->SendPacket(PKT_QUIT, PF_LAST));
  // Packets of one connection are read in order, so once this line appears the 300 before it have
  // been dealt with.
  EXPECT_TRUE(master->process().WaitForOutput("PKT_QUIT not handled by this master: dropped", 5s));
  // The command succeeds only if the station is still signed on after all the garbage.
  EXPECT_EQ(master->Control("notice 4711 still here"), "ok notice sent to 4711");
  const auto notice = station->Next();
  ASSERT_TRUE(notice);
  EXPECT_EQ(PayloadText(*notice), "still here");
  EXPECT_THAT(master->process().Stdout(), HasSubstr("bad packet dropped"));
}

TEST_F(MasterProcessTest, IdleMasterSendsIdle) {
  // With the interval at one second, the four seconds allowed below leave room for a slow machine.
  auto master = StartMaster({{}, false, {"--idle-seconds", "1"}});
  auto station = SignOn(*master);
  // The second argument is passed only here, where the idle packet itself is the expected answer.
  const auto idle = station->Next(4s, true);
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->header.Type, PKT_IDLE);
  EXPECT_EQ(idle->header.Flags, PF_LAST);
  EXPECT_EQ(idle->header.DataLen, 0);
}

// Tries three stations against a master that asks for client certificates: one without any, one
// with a certificate its CA did not issue, and one with a certificate from the master's own test
// CA.
TEST_F(MasterProcessTest, ClientCaRefusesStrangersAndNamesItsStations) {
  auto master = StartMaster({{}, true, {}});
  {
    TestStation without(master->address(), master->port());
    // Any of the three steps may be the one that fails. In TLS 1.3 a client can finish its side of
    // the handshake and even send before the server has refused the certificate, so only the
    // missing answer is certain.
    EXPECT_FALSE(without.connected() && without.SendLink(kStation, kPassword) && without.Next(2s));
    EXPECT_TRUE(master->process().WaitForOutput("TLS handshake failed", 2s));
  }
  {
    const test::TestCert stranger = test::MakeSelfSigned({test::Subject("Stranger"), false});
    TestStation other(master->address(), master->port(), &stranger);
    EXPECT_FALSE(other.connected() && other.SendLink(kStation, kPassword) && other.Next(2s));
  }
  const test::TestCert mine =
      master->pki().Leaf({test::Subject("Station 4711", "Fund Agent"), false});
  TestStation station(master->address(), master->port(), &mine);
  ASSERT_TRUE(station.connected());
  // The certificate does not replace the sign-on: the station still sends its number and password.
  ASSERT_TRUE(station.SendLink(kStation, kPassword));
  const auto link = station.Next();
  ASSERT_TRUE(link);
  EXPECT_EQ(link->header.Type, PKT_LINK);
  EXPECT_THAT(master->process().Stdout(),
              HasSubstr("client certificate accepted: /C=CN/O=Fund Agent/CN=Station 4711"));
}

// AddressTakenByAnother is kept apart from Failed because it is the only outcome the caller tries
// again.
enum class Restart { Listened, AddressTakenByAnother, Failed };

// Stops a signed-on master with the signal and starts a new one on the same
// address at once.
Restart StopAndRestartAtOnce(int signo, const test::TempDir& dir) {
  const test::MasterSetup setup{{{kStation, kPassword}}, false, {}};
  auto master = std::make_unique<test::MasterProcess>(dir.path(), setup);
  EXPECT_TRUE(master->started()) << master->failure();
  if (!master->started()) return Restart::Failed;
  auto station = std::make_unique<TestStation>(master->address(), master->port());
  EXPECT_TRUE(station->connected() && station->SendLink(kStation, kPassword));
  EXPECT_TRUE(station->Next()) << "no answer to the sign-on";
  master->process().Signal(signo);
  EXPECT_EQ(master->process().Wait(10s), 0);
  EXPECT_TRUE(station->WaitForClose());
  EXPECT_THAT(master->process().Stdout(), HasSubstr("veltra-master stopped"));
  EXPECT_FALSE(std::filesystem::exists(master->control_path()));
  const std::string address = master->address();

  // The address is free again at once, though a connection has just ended.
  test::ChildProcess again(
      {test::MasterExecutable(), "--root", master->root().string(), "--listen", address + ":7011",
       "--cert", (dir / "master-cert.pem").string(), "--key", (dir / "master-key.pem").string()});
  const bool listened =
      again.WaitForOutput("veltra-master listening on " + address + ":7011", 10s);
  if (!listened && again.Stderr().find("Address already in use") != std::string::npos) {
    // Another test running at the same time may have taken the address in
    // between, even if only for a moment; a master that leaves its own address
    // held fails every try.
    return Restart::AddressTakenByAnother;
  }
  EXPECT_TRUE(listened) << again.Stderr();
  again.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(10s), 0);
  return listened ? Restart::Listened : Restart::Failed;
}

TEST_F(MasterProcessTest, StopsCleanlyOnSignalsAndRestartsAtOnce) {
  constexpr int kTries = 5;
  for (const int signo : {SIGTERM, SIGINT}) {
    // Starting from the outcome that means \"try again\" lets the loop make its first try. It ends
    // on any other outcome, and five taken addresses in a row fail the check below.
    Restart outcome = Restart::AddressTakenByAnother;
    for (int i = 0; i < kTries && outcome == Restart::AddressTakenByAnother; ++i) {
      // A new folder for each try, so nothing from the master before is found by the next.
      const test::TempDir dir;
      outcome = StopAndRestartAtOnce(signo, dir);
    }
    EXPECT_EQ(outcome, Restart::Listened) << "signal " << signo;
  }
}

TEST_F(MasterProcessTest, CommandLine) {
  test::ChildProcess help({test::MasterExecutable(), "--help"});
  EXPECT_EQ(help.Wait(10s), 0);
  for (const char* option :
       {"--root", "--listen", "--cert", "--key", "--client-ca", "--newest-version", "--logo",
        "--idle-seconds", "--cipher-table", "--control", "--tls-max", "add-station",
        "notice-box STATION TEXT", "--data-flags", "--rate", "--drop-after-bytes", "--no-empty-chunk",
        "corrupt-next STATION", "upload-window STATION NAME"}) {
    EXPECT_THAT(help.Stdout(), HasSubstr(option));
  }
  const std::vector<std::vector<std::string>> wrong = {
      {"--bogus"},
      {"--root", "x"},
      {"--root", "x", "--listen", "127.0.0.1:0", "--cert", "c", "--key", "k"},
      {"--root", "x", "--listen", "localhost", "--cert", "c", "--key", "k"},
      {"--root", "x", "--listen", "127.0.0.1", "--cert", "c", "--key", "k", "--tls-max", "1.1"},
      {"--root", "x", "--listen", "127.0.0.1", "--cert", "c", "--key", "k", "--idle-seconds", "0"},
      {"--root", "x", "--listen", "127.0.0.1", "--cert", "c", "--key", "k", "--data-flags", "zip"},
      {"--root", "x", "--listen", "127.0.0.1", "--cert", "c", "--key", "k", "--data-flags",
       "checksum,"},
      {"--root", "x", "--listen", "127.0.0.1", "--cert", "c", "--key", "k", "--rate", "0"},
      {"--root", "x", "--listen", "127.0.0.1", "--cert", "c", "--key", "k", "--drop-after-bytes",
       "-1"},
      {"add-station", "--root", "x"},
      {"control", "sock"},
  };
  for (std::vector<std::string> args : wrong) {
    args.insert(args.begin(), test::MasterExecutable());
    test::ChildProcess run(args);
    EXPECT_EQ(run.Wait(10s), 2) << args[1];
  }

  // add-station as an operator runs it.
  test::WriteFile(temp_ / "pw", std::string(kPassword) + "\n");
  std::filesystem::create_directory(temp_ / "root");
  test::ChildProcess add({test::MasterExecutable(), "add-station", "--root",
                          (temp_ / "root").string(), "--station", "4711", "--password-file",
                          (temp_ / "pw").string(), "--iterations", "1000"});
  EXPECT_EQ(add.Wait(10s), 0) << add.Stderr();
  EXPECT_THAT(test::ReadFile(temp_ / "root" / "stations" / "4711" / "password"),
              HasSubstr("pbkdf2-sha256$1000$"));
  test::ChildProcess bad({test::MasterExecutable(), "add-station", "--root",
                          (temp_ / "root").string(), "--station", "../x", "--password-file",
                          (temp_ / "pw").string()});
  EXPECT_EQ(bad.Wait(10s), 1);
  EXPECT_THAT(bad.Stderr(), HasSubstr("station number"));

  // A server that cannot start says why.
  test::ChildProcess no_cert({test::MasterExecutable(), "--root", (temp_ / "root").string(),
                              "--listen", "127.0.0.1", "--cert", (temp_ / "none.pem").string(),
                              "--key", (temp_ / "none.pem").string()});
  EXPECT_EQ(no_cert.Wait(10s), 1);
  EXPECT_THAT(no_cert.Stderr(), HasSubstr("cannot load the server certificate"));
}

}  // namespace
}  // namespace veltra
