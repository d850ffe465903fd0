// Files between the real veltra-stationd and the real veltra-master over
// loopback TLS: the master's outbox into the station's receive folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <random>
#include <set>

#include <zlib.h>

#include "tests/support/station_against_master.h"

namespace veltra::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;



class StationFilesTest : public StationAgainstMasterTest {
 protected:
  void StartMaster(std::vector<std::string> extra_args = {}, const fs::path& where = {}) {
    StationAgainstMasterTest::StartMaster(E2eMasterSetup(std::move(extra_args)), where);
  }

  void Offer(const std::string& name, const std::string& bytes) {
    WriteFile(Outbox() / name, bytes);
    SetFileTime(Outbox() / name, kListedTime);
    offered_[name] = bytes;
  }

  void MakeStation(const std::string& extra_ini = "") { install_ = InstallFor(*master_, extra_ini); }

  void StartStation() {
    if (!install_) MakeStation();
    station_ = StartStationProcess(*install_);
  }

  bool Received(size_t files, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (CountOf(station_->Stdout(), "接收完毕!") < files) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      master_->process().Stdout();  // keep the master's pipe drained
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  void ExpectEveryOfferedFileInPlace() {
    for (const auto& [name, bytes] : offered_) {
      EXPECT_EQ(ReadFile(Recv() / name), bytes) << name;
      EXPECT_EQ(ModificationTime(Recv() / name), kListedTime) << name;
    }
  }

  std::string MasterOutput() { return master_->process().Stdout(); }

  fs::path Cache() const { return master_->root() / "stations" / kE2eStation / "cache"; }

  // zlib's own gzip form of the bytes.
  std::string GzipOf(const std::string& plain) {
    const fs::path scratch = dir_ / "scratch.gz";
    gzFile out = gzopen(scratch.c_str(), "wb");
    gzwrite(out, plain.data(), static_cast<unsigned>(plain.size()));
    gzclose(out);
    const std::string gzip = ReadFile(scratch);
    fs::remove(scratch);
    return gzip;
  }

  // Offers the file as a gzip transfer whose copy in the master's cache is
  // the one planted, stamped with the file's time so that the master takes
  // it as current.
  void OfferWithPlantedGzip(const std::string& name, const std::string& plain, const std::string& planted) {
    const fs::path staged = dir_ / name;
    WriteFile(staged, plain);
    SetFileTime(staged, kListedTime);
    fs::create_directories(Cache());
    WriteFile(Cache() / (name + ".gz"), planted);
    SetFileTime(Cache() / (name + ".gz"), kListedTime);
    WriteFile(Outbox() / ".manifest", name + " gzip\n");
    fs::rename(staged, Outbox() / name);  // listed with the planted copy
  }

  std::map<std::string, std::string> offered_;
};

TEST_F(StationFilesTest, EveryKindOfFileArrivesWholeWithItsListedTime) {
  for (const char* flags : {"checksum", "compress,encrypt,checksum"}) {
    SCOPED_TRACE(flags);
    const fs::path run = dir_ / flags;
    fs::create_directories(run);
    offered_.clear();
    install_.reset();
    StartMaster({"--data-flags", flags}, run);
    Offer("EMPTY.txt", "");
    Offer("ONE.txt", "x");
    Offer("CHUNK.dat", RandomBytes(4074, 1));  // exactly one chunk
    Offer("BIG.dat", RandomBytes(3 * 1024 * 1024 + 17, 2));
    Offer("TEXT.csv", std::string(200000, 'a') + "基金净值\r\n");
    Offer("PACKED.txt", std::string(500000, 'z'));
    WriteFile(Outbox() / ".manifest", "PACKED.txt gzip\n");
    StartStation();
    ASSERT_TRUE(Received(offered_.size(), 60s)) << station_->Stdout();
    ExpectEveryOfferedFileInPlace();
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Recv())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names.size(), offered_.size()) << "the gzip transfer is unpacked and its copies removed";
    StopStation();
    master_.reset();
  }
}

TEST_F(StationFilesTest, TransferCutMidFileResumesFromTheBytesHeld) {
  StartMaster({"--drop-after-bytes", "1000000", "--rate", "2000000"});
  const std::string big = RandomBytes(1600000, 3);
  Offer("CUT.dat", big);
  StartStation();
  ASSERT_TRUE(Received(1, 60s)) << station_->Stdout();
  ExpectEveryOfferedFileInPlace();
  const std::string master = MasterOutput();
  EXPECT_THAT(master, HasSubstr("\"CUT.dat\", date 0, from offset 0"));
  EXPECT_EQ(CountOf(master, "\"CUT.dat\", date 0, from offset"), 2u) << master;
  EXPECT_EQ(CountOf(master, "\"CUT.dat\", date 0, from offset 0"), 1u) << "the second request resumes";
  StopStation();
}

// A receive folder written without its final slash is still the folder.
TEST_F(StationFilesTest, ReceiveFolderWithoutFinalSlashHoldsTheFiles) {
  StartMaster();
  Offer("PLAIN.txt", "plain bytes");
  Offer("PACKED.txt", std::string(100000, 'p'));
  WriteFile(Outbox() / ".manifest", "PACKED.txt gzip\n");
  MakeStation();
  const fs::path ini = install_->root() / "cfg" / "NOVAR.ini";
  std::string text = ReadFile(ini);
  const size_t at = text.find("RecvFilePath=../recv/");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 21, "RecvFilePath=../recv");
  WriteFile(ini, text);
  StartStation();
  ASSERT_TRUE(Received(2, 30s)) << station_->Stdout();
  ExpectEveryOfferedFileInPlace();
  EXPECT_FALSE(fs::exists(install_->root() / "recvPLAIN.txt"));
  EXPECT_FALSE(fs::exists(install_->root() / "recvPACKED.txt"));
  StopStation();
}

// The master serves a gzip copy cut short (planted in its cache with the
// source's time, so that it is taken as current): the station neither keeps
// nor confirms it, and fetches the file again whole once the copy is good.
TEST_F(StationFilesTest, GzipStreamCutShortIsFetchedAgainWhole) {
  StartMaster();
  StartStation();
  ASSERT_TRUE(station_->WaitForOutput(kMasterReadyLine, 15s));
  const std::string plain = RandomBytes(300000, 7);
  const std::string whole = GzipOf(plain);
  OfferWithPlantedGzip("CUT.txt", plain, whole.substr(0, whole.size() - 100));  // its last 100 bytes cut off

  ASSERT_TRUE(station_->WaitForOutput("不完整(数据提前结束)，解压失败!", 30s)) << station_->Stdout();
  EXPECT_THAT(station_->Stdout(), HasSubstr("文件CUT.txt解压失败!"));
  EXPECT_THAT(MasterOutput(), Not(HasSubstr("the station confirms CUT.txt")));
  EXPECT_FALSE(fs::exists(Recv() / "CUT.txt"));
  // A good copy, listed again with its own size (the manifest rewritten).
  fs::remove(Cache() / "CUT.txt.gz");
  WriteFile(Outbox() / ".manifest", "CUT.txt gzip\n# relisted\n");
  ASSERT_TRUE(Received(1, 30s)) << station_->Stdout();
  EXPECT_EQ(ReadFile(Recv() / "CUT.txt"), plain);
  EXPECT_FALSE(fs::exists(Recv() / "CUT.txt.gz"));
  StopStation();
}

// A master that answers a request from a file's end with its begin alone: an
// empty file, and (with AtomicDelivery) a whole temporary copy a killed
// station left, arrive at once, and the file listed after them is fetched
// without waiting for the receive watchdog.
TEST_F(StationFilesTest, BeginAloneCompletesAnEmptyFileAndAWholeCopy) {
  for (const bool atomic : {false, true}) {
    SCOPED_TRACE(atomic ? "AtomicDelivery=1" : "AtomicDelivery=0");
    const fs::path run = dir_ / (atomic ? "atomic" : "plain");
    fs::create_directories(run);
    offered_.clear();
    install_.reset();
    StartMaster({"--no-empty-chunk"}, run);
    Offer("A_EMPTY.txt", "");
    Offer("C_AFTER.txt", "listed after the others");
    MakeStation(atomic ? "AtomicDelivery=1\r\n" : "");
    size_t from_end = 1;
    if (atomic) {
      const std::string whole = RandomBytes(20000, 12);
      Offer("B_WHOLE.dat", whole);
      WriteFile(Recv() / ".B_WHOLE.dat.part", whole);
      SetFileTime(Recv() / ".B_WHOLE.dat.part", kListedTime);
      from_end = 2;
    }
    StartStation();
    ASSERT_TRUE(Received(offered_.size(), 20s)) << station_->Stdout();
    ExpectEveryOfferedFileInPlace();
    const std::string master = MasterOutput();
    EXPECT_EQ(CountOf(master, "nothing left to send, the begin alone"), from_end) << master;
    EXPECT_THAT(master, HasSubstr("the station confirms A_EMPTY.txt"));
    if (atomic) {
      EXPECT_THAT(master, HasSubstr("\"B_WHOLE.dat\", date 0, from offset 20000"));
      EXPECT_THAT(master, HasSubstr("the station confirms B_WHOLE.dat"));
      EXPECT_FALSE(fs::exists(Recv() / ".B_WHOLE.dat.part"));
    }
    EXPECT_THAT(station_->Stdout(), Not(HasSubstr("接收超时")));
    StopStation();
    master_.reset();
  }
}

// Milliseconds of the day of each master log line holding what, in order.
std::vector<int64_t> MasterLineTimes(const std::string& log, const std::string& what) {
  std::vector<int64_t> times;
  for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) {
    const size_t line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    // "yyyy-mm-dd HH:MM:SS.mmm  ..."
    const std::string stamp = log.substr(line + 11, 12);
    times.push_back(((std::stoll(stamp.substr(0, 2)) * 60 + std::stoll(stamp.substr(3, 2))) * 60 +
                     std::stoll(stamp.substr(6, 2))) * 1000 + std::stoll(stamp.substr(9, 3)));
  }
  return times;
}

// A master that serves a file broken every time: a gzip copy that unpacks to
// more than the listed size (planted in its cache with the source's time, as
// a file listed while it was still written would be served). The station
// asks for it again after pauses of one, two, four seconds, fetches the file
// listed after it meanwhile, shows it waiting in `ctl received`, and fetches
// it at once when the master lists it anew.
TEST_F(StationFilesTest, FileFailingEveryTimeIsRetriedWithGrowingPausesWhileTheNextArrives) {
  StartMaster();
  StartStation();
  ASSERT_TRUE(station_->WaitForOutput(kMasterReadyLine, 15s));
  const std::string plain = RandomBytes(300000, 21);
  OfferWithPlantedGzip("A_GROWN.txt", plain, GzipOf(plain + RandomBytes(5000, 22)));
  Offer("B_NEXT.txt", "listed after the broken one");

  ASSERT_TRUE(Received(1, 30s)) << station_->Stdout();
  EXPECT_EQ(ReadFile(Recv() / "B_NEXT.txt"), "listed after the broken one");
  ASSERT_TRUE(station_->WaitForOutput("文件A_GROWN.txt第3次接收失败，4秒后", 30s)) << station_->Stdout();
  EXPECT_THAT(station_->Stdout(), HasSubstr("文件A_GROWN.txt第1次接收失败，1秒后"));
  EXPECT_THAT(station_->Stdout(), HasSubstr("文件A_GROWN.txt第2次接收失败，2秒后"));
  EXPECT_THAT(station_->Stdout(), HasSubstr("解压后超过列出的大小300000字节"));

  const std::vector<int64_t> requests = MasterLineTimes(MasterOutput(), "\"A_GROWN.txt\", date 0, from offset");
  ASSERT_GE(requests.size(), 3u) << MasterOutput();
  EXPECT_LE(requests.size(), 4u) << "asked again within its pause";
  EXPECT_GE(requests[1] - requests[0], 1000) << "the first pause, a second";
  EXPECT_GE(requests[2] - requests[1], 2000) << "the second pause, two seconds";

  // Between its tries (each a moment) the file waits, and says so.
  std::string listed;
  for (int attempt = 0; attempt < 20 && listed.find("\t接收失败，等待重试\n") == std::string::npos; ++attempt) {
    ChildProcess ctl({install_->executable(), "ctl", "received"});
    ASSERT_EQ(ctl.Wait(20s), 0) << ctl.Stderr();
    listed = ctl.Stdout();
  }
  EXPECT_THAT(listed, HasSubstr("A_GROWN.txt\t300000\t"));
  EXPECT_THAT(listed, HasSubstr("\t接收失败，等待重试\n"));

  // A good copy, listed anew: another gzip size, so another version.
  fs::remove(Cache() / "A_GROWN.txt.gz");
  WriteFile(Outbox() / ".manifest", "A_GROWN.txt gzip\n# relisted\n");
  ASSERT_TRUE(Received(2, 5s)) << station_->Stdout();
  EXPECT_EQ(ReadFile(Recv() / "A_GROWN.txt"), plain);
  StopStation();
}

TEST_F(StationFilesTest, CompleteAndRefusedFilesAreNeverRequested) {
  StartMaster();
  Offer("HAVE.txt", "already here");
  Offer("SECRET_LIST.txt", "not for this station");
  Offer("WANT.txt", "fetch me");
  MakeStation("RefuseFileName=secret\r\n");
  WriteFile(Recv() / "HAVE.txt", "already here");
  SetFileTime(Recv() / "HAVE.txt", kListedTime);
  StartStation();
  ASSERT_TRUE(Received(1, 30s)) << station_->Stdout();
  EXPECT_EQ(ReadFile(Recv() / "WANT.txt"), "fetch me");
  std::this_thread::sleep_for(1s);  // a few more passes of the Send Thread
  const std::string master = MasterOutput();
  EXPECT_THAT(master, HasSubstr("\"WANT.txt\""));
  EXPECT_THAT(master, Not(HasSubstr("requests id 1, \"HAVE.txt\"")));
  EXPECT_THAT(master, Not(HasSubstr("\"SECRET_LIST.txt\", date")));
  EXPECT_FALSE(fs::exists(Recv() / "SECRET_LIST.txt"));
  StopStation();
}

// The master pushes a refused file unasked, whole and with its last flag: the
// station writes none of it and confirms none of it, whether or not it holds a
// copy of that name already.
TEST_F(StationFilesTest, RefusedFilePushedUnaskedIsNeitherWrittenNorConfirmed) {
  for (const bool local_copy : {false, true}) {
    SCOPED_TRACE(local_copy ? "a local copy of that name" : "no local copy");
    const fs::path run = dir_ / (local_copy ? "copy" : "none");
    fs::create_directories(run);
    offered_.clear();
    install_.reset();
    StartMaster({}, run);
    const std::string pushed = "Secret_Rates.dat";  // "secret" is in it, in another case
    Offer(pushed, RandomBytes(10000, 11));
    Offer("OPEN.txt", "for every station");
    MakeStation("RefuseFileName=sEcReT\r\n");
    const std::string local = "the station's own bytes, not the master's";
    if (local_copy) {
      WriteFile(Recv() / pushed, local);
      SetFileTime(Recv() / pushed, kListedTime - 86400);
    }
    StartStation();
    ASSERT_TRUE(Received(1, 30s)) << station_->Stdout();
    EXPECT_EQ(ReadFile(Recv() / "OPEN.txt"), "for every station");

    const std::string answer = master_->Control("push 4711 " + pushed);
    ASSERT_THAT(answer, HasSubstr("pushed to 4711 unasked"));
    const size_t id_at = answer.find("(id ") + 4;
    const std::string id = answer.substr(id_at, answer.find(')', id_at) - id_at);
    const std::string refused = "文件" + pushed + "已设置为拒绝接收，丢弃主站发来的该文件!";
    ASSERT_TRUE(station_->WaitForOutput(refused, 15s)) << station_->Stdout();
    // 10000 bytes: chunks of 4074, 4074 and 1852, the last flagged so.
    const std::string last_chunk =
        "sent PKT_FILE_DATA of " + pushed + " (id " + id + ") chunk 3: offset 8148, 1852 bytes";
    ASSERT_TRUE(master_->process().WaitForOutput(last_chunk, 15s)) << MasterOutput();
    // A file listed after the push is fetched and confirmed behind its data,
    // so whatever the station made of them has been done by then.
    Offer("LATER.txt", "after the push");
    ASSERT_TRUE(master_->process().WaitForOutput("the station confirms LATER.txt", 30s))
        << MasterOutput();

    const std::string master = MasterOutput();
    const size_t line_at = master.find(last_chunk);
    const std::string line = master.substr(line_at, master.find('\n', line_at) - line_at);
    EXPECT_THAT(line, HasSubstr(", the last")) << line;
    EXPECT_THAT(master, Not(HasSubstr("\"" + pushed + "\", date"))) << "the station never asked for it";
    EXPECT_THAT(master, Not(HasSubstr("the station confirms " + pushed)));
    const std::string received =
        ReadFile(master_->root() / "stations" / kE2eStation / "received.log");
    EXPECT_THAT(received, HasSubstr("\tLATER.txt\t"));
    EXPECT_THAT(received, Not(HasSubstr(pushed)));
    if (local_copy) {
      const std::string now = ReadFile(Recv() / pushed);
      EXPECT_TRUE(now == local) << now.size() << " bytes now, " << local.size() << " before";
      EXPECT_EQ(ModificationTime(Recv() / pushed), kListedTime - 86400);
    } else {
      EXPECT_FALSE(fs::exists(Recv() / pushed));
    }
    StopStation();
    master_.reset();
  }
}

TEST_F(StationFilesTest, CorruptedPacketCostsOnlyItself) {
  StartMaster({"--rate", "4000000"});
  const std::string big = RandomBytes(2000000, 4);
  StartStation();
  ASSERT_TRUE(station_->WaitForOutput(kMasterReadyLine, 15s));
  EXPECT_THAT(master_->Control("corrupt-next 4711"), HasSubstr("ok"));
  Offer("SPOILT.dat", big);
  ASSERT_TRUE(Received(1, 60s)) << station_->Stdout();
  EXPECT_THAT(station_->Stdout(), HasSubstr("收到一个错误的数据包"));
  ExpectEveryOfferedFileInPlace();
  EXPECT_THAT(station_->Stdout(), Not(HasSubstr("连接断开")));
  StopStation();
}

// REP.txt.gz, a plain file the master lists, is received first; the gzip
// transfer of REP.txt that follows must neither resume into it nor delete
// it: it passes through a name of the station's own.
TEST_F(StationFilesTest, GzipTransferLeavesAListedFileOfItsGzipNameAlone) {
  StartMaster();
  const std::string listed = RandomBytes(50000, 31);
  Offer("REP.txt.gz", listed);
  StartStation();
  ASSERT_TRUE(Received(1, 30s)) << station_->Stdout();
  const std::string packed = std::string(300000, 'r') + RandomBytes(1000, 32);
  test::WriteFile(Outbox() / ".manifest", "REP.txt gzip\n");
  Offer("REP.txt", packed);
  ASSERT_TRUE(Received(2, 30s)) << station_->Stdout();
  ExpectEveryOfferedFileInPlace();
  std::this_thread::sleep_for(1s);  // a listing more, and the passes after it
  ExpectEveryOfferedFileInPlace();
  StopStation();
}

}  // namespace
}  // namespace veltra::test
