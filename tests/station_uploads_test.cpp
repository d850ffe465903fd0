// Uploads from the real veltra-stationd to the real veltra-master over
// loopback TLS: the station's send folder into the master's inbox.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <random>

#include "tests/support/station_against_master.h"

namespace veltra::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::chrono_literals;


class StationUploadsTest : public StationAgainstMasterTest {
 protected:
  void StartMaster(const fs::path& where) { StationAgainstMasterTest::StartMaster(E2eMasterSetup(), where); }

  void MakeStation(const std::string& extra_ini) { install_ = InstallFor(*master_, "SendType=2\r\n" + extra_ini); }

  // A file of the send folder with its flag written after it, today.
  void Flag(const std::string& name, const std::string& bytes) {
    WriteFile(Send() / name, bytes);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    SetFileTime(Send() / name, now - 60);
    WriteFile(Send() / (name + ".ok"), "");
  }

  void StartStation() {
    station_ = StartStationProcess(*install_);
    ASSERT_TRUE(station_->WaitForOutput(kMasterReadyLine, 15s)) << station_->Stdout();
  }

  void SetUploadSpeed(int64_t bits_per_second) {
    EXPECT_THAT(master_->Control("upload-limit 4711 MaxIPUpSpeed " + std::to_string(bits_per_second)),
                HasSubstr("ok"));
  }

  bool InInbox(const std::string& name, size_t size, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::error_code ec;
      if (fs::exists(Inbox() / name, ec) && fs::file_size(Inbox() / name, ec) == size) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      station_->Stdout();
      master_->process().Stdout();
      std::this_thread::sleep_for(50ms);
    }
  }

  bool Gone(const fs::path& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (fs::exists(path)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // The send folder's gz/ holds nothing (or is not there), within limit.
  bool GzEmpty(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::error_code ec;
      if (!fs::exists(Send() / "gz", ec) || fs::is_empty(Send() / "gz", ec)) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
  }

};

TEST_F(StationUploadsTest, FlaggedFileIsUploadedConfirmedAndItsFlagDeleted) {
  for (const char* compress : {"0", "1"}) {
    SCOPED_TRACE(std::string("Compress=") + compress);
    const fs::path run = dir_ / compress;
    fs::create_directories(run);
    StartMaster(run);
    MakeStation(std::string("Compress=") + compress + "\r\nDeleteOKFlag=1\r\n");
    const std::string bytes = RandomBytes(150000, 5) + std::string(100000, 'n');
    Flag("Report.txt", bytes);
    StartStation();
    SetUploadSpeed(100000000);
    ASSERT_TRUE(InInbox("REPORT.TXT", bytes.size(), 40s)) << station_->Stdout() << master_->process().Stdout();
    EXPECT_EQ(ReadFile(Inbox() / "REPORT.TXT"), bytes);
    EXPECT_TRUE(Gone(Send() / "Report.txt.ok", 10s)) << station_->Stdout();
    // The flag goes after the confirmation, whose line the log keeps once.
    const std::string confirmed = "主站已确认收到文件REPORT.TXT（" + std::to_string(bytes.size()) + "字节），上传完毕!";
    EXPECT_EQ(CountOf(station_->Stdout(), confirmed), 1u) << station_->Stdout();
    EXPECT_TRUE(fs::exists(Send() / "Report.txt")) << "the file itself stays";
    EXPECT_TRUE(GzEmpty(10s)) << "the gzip copy goes once the master confirms the file";
    StopStation();
    master_.reset();
  }
}

// A copy an earlier run left of a file that is gone goes at the start; the
// copy made for a file the master holds already (its confirmation was lost
// with the last connection) goes when the master lists it back as held,
// though the master never asks for it; the copy of an upload the master
// stopped stays while the master may ask for it again, over the exit too,
// and goes once the next run has uploaded it.
TEST_F(StationUploadsTest, NoGzipCopyOutlivesTheUploadsThatNeedIt) {
  StartMaster(dir_.path());
  MakeStation("Compress=1\r\n");
  const std::string bytes = RandomBytes(60000, 9);
  Flag("Held.txt", bytes);
  fs::create_directories(Inbox());
  WriteFile(Inbox() / "HELD.TXT", bytes);
  SetFileTime(Inbox() / "HELD.TXT", ModificationTime(Send() / "Held.txt"));
  Flag("SLOW.dat", RandomBytes(400000, 6));
  fs::create_directories(Send() / "gz");
  WriteFile(Send() / "gz" / "Earlier.txt.gz", "left by a station that was killed");
  StartStation();
  EXPECT_FALSE(fs::exists(Send() / "gz" / "Earlier.txt.gz"));

  SetUploadSpeed(64000);  // 8 KB a second: the upload lasts long enough to be stopped
  ASSERT_TRUE(master_->process().WaitForOutput("the inbox holds this version already", 20s))
      << station_->Stdout() << master_->process().Stdout();
  EXPECT_TRUE(Gone(Send() / "gz" / "Held.txt.gz", 10s)) << station_->Stdout();
  ASSERT_TRUE(station_->WaitForOutput("开始上传文件SLOW.DAT", 30s)) << station_->Stdout();
  EXPECT_THAT(master_->Control("upload-stop 4711"), HasSubstr("ok"));
  ASSERT_TRUE(station_->WaitForOutput("上传被主站中止", 10s)) << station_->Stdout();
  std::this_thread::sleep_for(1500ms);  // a look at the copies or two
  EXPECT_TRUE(fs::exists(Send() / "gz" / "SLOW.dat.gz"));

  StopStation();
  EXPECT_TRUE(fs::exists(Send() / "gz" / "SLOW.dat.gz"));
  EXPECT_FALSE(fs::exists(Send() / "gz" / "Held.txt.gz"));
  EXPECT_TRUE(fs::exists(Send() / "Held.txt"));
  EXPECT_TRUE(fs::exists(Send() / "SLOW.dat"));

  StartStation();
  SetUploadSpeed(100000000);
  ASSERT_TRUE(InInbox("SLOW.DAT", 400000, 30s)) << station_->Stdout() << master_->process().Stdout();
  EXPECT_TRUE(GzEmpty(10s));
}

TEST_F(StationUploadsTest, LogAndConfigurationReachTheMaster) {
  StartMaster(dir_.path());
  MakeStation("");
  StartStation();
  SetUploadSpeed(100000000);
  EXPECT_THAT(master_->Control("request-ini 4711"), HasSubstr("ok"));
  const std::string ini = ReadFile(install_->root() / "cfg" / "NOVAR.ini");
  ASSERT_TRUE(InInbox("NOVAR.ini", ini.size(), 20s)) << station_->Stdout() << master_->process().Stdout();
  EXPECT_EQ(ReadFile(Inbox() / "NOVAR.ini"), ini);
  EXPECT_THAT(master_->Control("request-log 4711"), HasSubstr("ok"));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::string log_name;
  while (log_name.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : fs::directory_iterator(Inbox())) {
      if (entry.path().filename().string().rfind("NOVAR", 0) == 0 && entry.path().extension() == ".log") {
        log_name = entry.path().filename().string();
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(log_name.empty()) << station_->Stdout() << master_->process().Stdout();
  EXPECT_THAT(ReadFile(Inbox() / log_name), HasSubstr("ConfStr.IPNu=4711"));
  StopStation();
}

TEST_F(StationUploadsTest, StopFromTheMasterInterruptsAnUpload) {
  StartMaster(dir_.path());
  MakeStation("Compress=0\r\n");
  Flag("SLOW.dat", RandomBytes(400000, 6));
  StartStation();
  SetUploadSpeed(64000);  // 8 KB a second: the upload lasts long enough to be stopped
  ASSERT_TRUE(station_->WaitForOutput("开始上传文件", 30s)) << station_->Stdout();
  std::this_thread::sleep_for(1s);
  EXPECT_THAT(master_->Control("upload-stop 4711"), HasSubstr("ok"));
  EXPECT_TRUE(station_->WaitForOutput("上传被主站中止", 10s)) << station_->Stdout();
  EXPECT_FALSE(fs::exists(Inbox() / "SLOW.DAT"));
  EXPECT_TRUE(fs::exists(Send() / "SLOW.dat.ok")) << "the flag stays for another try";
  StopStation();
}

// MaxIPUpSpeed 1 asks for nine hours between chunks; the station must still
// turn its passes and end at once on SIGTERM, with its farewell line.
TEST_F(StationUploadsTest, TheSlowestSpeedStillLetsTheStationEndAtOnce) {
  StartMaster(dir_.path());
  MakeStation("Compress=0\r\n");
  Flag("CRAWL.dat", RandomBytes(400000, 8));
  StartStation();
  SetUploadSpeed(64000);
  ASSERT_TRUE(station_->WaitForOutput("开始上传文件", 30s)) << station_->Stdout();
  SetUploadSpeed(1);
  // Long enough for the Send Thread to be well into a pass at the new rate.
  std::this_thread::sleep_for(2s);
  const auto signalled = std::chrono::steady_clock::now();
  station_->Signal(SIGTERM);
  EXPECT_EQ(station_->Wait(5s), 0) << station_->Stdout();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
  EXPECT_THAT(station_->Stdout(), HasSubstr("谢谢使用Mordane公司Veltra系统..再见!"));
  EXPECT_FALSE(fs::exists(Inbox() / "CRAWL.DAT")) << "the upload never finished";
}

TEST_F(StationUploadsTest, ConnectionLostMidUploadDoesNotLoseTheFile) {
  StartMaster(dir_.path());
  MakeStation("Compress=0\r\nDeleteOKFlag=1\r\n");
  const std::string bytes = RandomBytes(300000, 7);
  Flag("CUT.dat", bytes);
  StartStation();
  SetUploadSpeed(400000);  // 50 KB a second
  ASSERT_TRUE(station_->WaitForOutput("开始上传文件", 30s)) << station_->Stdout();
  std::this_thread::sleep_for(1500ms);
  EXPECT_THAT(master_->Control("drop 4711"), HasSubstr("ok"));
  ASSERT_TRUE(station_->WaitForOutput("连接断开", 10s));
  // The next connection lists the upload again; the master asks for it anew.
  ASSERT_TRUE(InInbox("CUT.DAT", bytes.size(), 60s)) << station_->Stdout() << master_->process().Stdout();
  EXPECT_EQ(ReadFile(Inbox() / "CUT.DAT"), bytes);
  EXPECT_TRUE(Gone(Send() / "CUT.dat.ok", 10s));
  StopStation();
}

// A master that stops reading but keeps its keep-alives coming: the upload
// fills the link's queue and the socket. The loop thread must still take
// the master's packets (a new listing takes the transfer lock) and SIGTERM
// must end the station at once.
TEST_F(StationUploadsTest, MasterThatStopsReadingNeitherFreezesNorHoldsTheStop) {
  StartMaster(dir_.path());
  MakeStation("Compress=0\r\n");
  Flag("BIG.dat", RandomBytes(48 << 20, 9));
  StartStation();
  SetUploadSpeed(100000000);
  ASSERT_TRUE(station_->WaitForOutput("开始上传文件", 30s)) << station_->Stdout();
  EXPECT_THAT(master_->Control("stop-reading 4711"), HasSubstr("ok"));
  std::this_thread::sleep_for(4s);  // the socket's buffers fill, then the queue
  const fs::path outbox = master_->root() / "stations" / kE2eStation / "outbox";
  fs::create_directories(outbox);
  WriteFile(outbox / "later.txt", "listed while the upload is stuck");
  std::this_thread::sleep_for(3s);
  master_->process().Stdout();
  const auto signalled = std::chrono::steady_clock::now();
  station_->Signal(SIGTERM);
  const std::optional<int> status = station_->Wait(5s);
  if (!status) station_->Signal(SIGKILL);
  EXPECT_EQ(status, 0) << station_->Stdout();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
  EXPECT_THAT(station_->Stdout(), HasSubstr("谢谢使用Mordane公司Veltra系统..再见!"));
}

// The same master, left alone: a send that makes no progress for the receive
// time-out ends the link like a receive time-out, and the next connection
// (read again) takes the whole file.
TEST_F(StationUploadsTest, StalledSendEndsTheLinkAndTheUploadGoesOnTheNextConnection) {
  StartMaster(dir_.path());
  MakeStation("Compress=0\r\nDeleteOKFlag=1\r\n");
  const std::string bytes = RandomBytes(48 << 20, 10);
  Flag("STALL.dat", bytes);
  StartStation();
  SetUploadSpeed(100000000);
  ASSERT_TRUE(station_->WaitForOutput("开始上传文件", 30s)) << station_->Stdout();
  EXPECT_THAT(master_->Control("stop-reading 4711"), HasSubstr("ok"));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool stalled = false;
  while (!stalled && std::chrono::steady_clock::now() < deadline) {
    master_->process().Stdout();
    stalled = station_->WaitForOutput("毫秒没有接收小站发送的数据，连接断开", 1s);
  }
  ASSERT_TRUE(stalled) << station_->Stdout();
  ASSERT_TRUE(InInbox("STALL.DAT", bytes.size(), 120s)) << station_->Stdout() << master_->process().Stdout();
  EXPECT_TRUE(ReadFile(Inbox() / "STALL.DAT") == bytes);
  StopStation();
}

// A file appended to while it goes up is never sent as a blend: the attempt is
// given up, and once the file is left alone its final content goes up.
TEST_F(StationUploadsTest, FileChangedDuringItsUploadGoesAgainOnceStable) {
  StartMaster(dir_.path());
  MakeStation("Compress=0\r\nDeleteOKFlag=1\r\n");
  const std::string first = RandomBytes(200000, 11);
  Flag("GROW.dat", first);
  StartStation();
  SetUploadSpeed(64000);  // 8 KB a second
  ASSERT_TRUE(station_->WaitForOutput("开始上传文件", 30s)) << station_->Stdout();
  std::this_thread::sleep_for(1s);
  const std::string appended = RandomBytes(30000, 12);
  {
    std::ofstream out(Send() / "GROW.dat", std::ios::binary | std::ios::app);
    out << appended;
  }
  ASSERT_TRUE(station_->WaitForOutput("文件GROW.DAT在上传过程中被修改，放弃本次上传，文件稳定后将重新上传", 10s))
      << station_->Stdout();
  SetUploadSpeed(100000000);
  ASSERT_TRUE(InInbox("GROW.DAT", first.size() + appended.size(), 60s))
      << station_->Stdout() << master_->process().Stdout();
  EXPECT_TRUE(ReadFile(Inbox() / "GROW.DAT") == first + appended);
  EXPECT_TRUE(Gone(Send() / "GROW.dat.ok", 10s));
  StopStation();
}

// SIGTERM must end the station within this time whatever its files are.
constexpr auto kStopPatience = 5s;

// A FIFO flagged for upload would hold the send thread in its open, with the
// transfer lock: no more listings handled, no more uploads, and no end on
// SIGTERM. It is skipped with a log line; the file flagged beside it goes up.
TEST_F(StationUploadsTest, FifoFlaggedInTheSendFolderHoldsNothingUp) {
  StartMaster(dir_.path());
  MakeStation("Compress=0\r\n");
  const std::string bytes = RandomBytes(30000, 21);
  Flag("After.txt", bytes);
  ASSERT_EQ(mkfifo((Send() / "PIPE.dat").c_str(), 0600), 0);
  test::WriteFile(Send() / "PIPE.dat.ok", "");
  StartStation();
  SetUploadSpeed(100000000);
  ASSERT_TRUE(InInbox("AFTER.TXT", bytes.size(), 40s)) << station_->Stdout() << master_->process().Stdout();
  EXPECT_THAT(station_->Stdout(), HasSubstr("文件PIPE.DAT不是普通文件(管道、设备或套接字)，不能上传"));
  station_->Signal(SIGTERM);
  EXPECT_EQ(station_->Wait(kStopPatience), 0) << station_->Stdout();
}

// An upload's source swapped for a FIFO while it waits for the master's
// request: the request is answered at once (not present), nothing waits.
TEST_F(StationUploadsTest, SourceReplacedByAFifoBeforeTheMasterAsksIsAnsweredAtOnce) {
  StartMaster(dir_.path());
  MakeStation("Compress=0\r\n");
  Flag("AHEAD.dat", RandomBytes(400000, 22));  // asked for first, and slowly
  Flag("SWAP.txt", RandomBytes(20000, 23));
  StartStation();
  SetUploadSpeed(64000);
  ASSERT_TRUE(station_->WaitForOutput("开始上传文件AHEAD.DAT", 30s)) << station_->Stdout();
  ASSERT_TRUE(station_->WaitForOutput("已经发送文件SWAP.TXT的上传申请", 10s)) << station_->Stdout();
  fs::remove(Send() / "SWAP.txt");
  ASSERT_EQ(mkfifo((Send() / "SWAP.txt").c_str(), 0600), 0);
  EXPECT_THAT(master_->Control("upload-stop 4711"), HasSubstr("ok"));  // the master asks for SWAP.TXT next
  ASSERT_TRUE(station_->WaitForOutput("主站申请的文件SWAP.TXT不存在，请重新上传新文件", 15s))
      << station_->Stdout() << master_->process().Stdout();
  EXPECT_THAT(station_->Stdout(), HasSubstr("不是普通文件(管道、设备或套接字)，不能上传"));
  station_->Signal(SIGTERM);
  EXPECT_EQ(station_->Wait(kStopPatience), 0) << station_->Stdout();
}

// A gzip upload the operator picked (no flag: nothing applies for it again
// by itself) is under way when the station is stopped or killed, or its
// connection dropped. It goes on afterwards: its copy was kept, and the file
// is applied for anew on the next connection.
TEST_F(StationUploadsTest, PickedGzipUploadSurvivesARestartOrADrop) {
  for (const char* cut : {"SIGTERM", "SIGKILL", "drop"}) {
    SCOPED_TRACE(cut);
    const fs::path run = dir_ / cut;
    fs::create_directories(run);
    StartMaster(run);
    install_ = test::InstallFor(*master_, "Compress=1\r\n");  // SendType 1: manual uploads only
    const std::string bytes = RandomBytes(200000, 41) + std::string(300000, 'z');
    test::WriteFile(Send() / "Pending.dat", bytes);
    StartStation();
    SetUploadSpeed(64000);  // 8 KB a second: still under way a second later
    const std::vector<std::string> ctl = {install_->executable(), "ctl", "upload", "Pending.dat"};
    test::ChildProcess pick(ctl);
    ASSERT_EQ(pick.Wait(30s), 0) << pick.Stdout() << pick.Stderr();
    ASSERT_TRUE(station_->WaitForOutput("开始上传文件PENDING.DAT", 30s)) << station_->Stdout();
    std::this_thread::sleep_for(1s);
    if (std::string(cut) == "drop") {
      EXPECT_THAT(master_->Control("drop 4711"), HasSubstr("dropped"));
      ASSERT_TRUE(test::WaitForCount(*station_, test::kMasterReadyLine, 2, 30s)) << station_->Stdout();
    } else {
      station_->Signal(std::string(cut) == "SIGTERM" ? SIGTERM : SIGKILL);
      ASSERT_TRUE(station_->Wait(10s));
      StartStation();
    }
    SetUploadSpeed(100000000);
    ASSERT_TRUE(InInbox("PENDING.DAT", bytes.size(), 30s)) << station_->Stdout() << master_->process().Stdout();
    EXPECT_TRUE(test::ReadFile(Inbox() / "PENDING.DAT") == bytes);
    EXPECT_EQ(test::ModificationTime(Inbox() / "PENDING.DAT"), test::ModificationTime(Send() / "Pending.dat"));
    EXPECT_THAT(station_->Stdout(), HasSubstr("未经主站确认的文件PENDING.DAT已重新申请上传"));
    EXPECT_TRUE(GzEmpty(10s)) << "the copy goes once the master holds the file";
    StopStation();
    master_.reset();
  }
}

}  // namespace
}  // namespace veltra::test
