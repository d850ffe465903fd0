// The operator's commands of the running veltra-stationd through its control
// socket, against the real veltra-master over loopback TLS.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>

#include "tests/support/station_against_master.h"

namespace veltra::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::chrono_literals;


// Runs the station's own program again as a short-lived control client and compares its exit
// status and output with what the running station and the master then do. SetUp brings up the
// master and prepares the install, but each test starts the station itself, so that files and
// options are in place first. A zero status often means only that a request was sent, so its
// effect is polled in the inbox, the receive folder, a list or the log. Some tests go past the
// client and speak to the socket directly, to send what it would not. The last test needs no
// master and no running station.
struct CtlResult {
  int status = -1;
  std::string out;
  std::string err;
};

CtlResult RunCtl(const std::vector<std::string>& argv) {
  ChildProcess ctl(argv);
  CtlResult result;
  // A client still running after 40 s gives -1, which is none of the statuses the tests expect (0,
  // 1 or 2), so a hung client fails the status check.
  result.status = ctl.Wait(40s).value_or(-1);
  result.out = ctl.Stdout();
  result.err = ctl.Stderr();
  return result;
}

class StationControlTest : public StationAgainstMasterTest {
 protected:
  void SetUp() override {
    StartMaster(E2eMasterSetup());
    // A fatal failure inside StartMaster returns only from StartMaster; without this check the
    // next line would go on to use a master that may not be there.
    if (HasFatalFailure()) return;
    install_ = InstallFor(*master_, "Compress=0\r\n");  // SendType stays 1: manual uploads only
  }

  // Call it after writing the files the station is to find at its start. The limit is in bits per
  // second, so 100000000 is 12.5 MB a second and small uploads are not held back by pacing.
  void StartStation() {
    station_ = StartStationProcess(*install_);
    ASSERT_TRUE(station_->WaitForOutput(kMasterReadyLine, 15s)) << station_->Stdout();
    EXPECT_THAT(master_->Control("upload-limit 4711 MaxIPUpSpeed 100000000"), HasSubstr("ok"));
  }

  fs::path Socket() const { return install_->root() / "stationd.sock"; }

  // Names no root or socket, so the client has to find the station from where the installed
  // program lies. Each word stays one argument, blanks included: "  Pick.txt " reaches the client
  // untrimmed.
  CtlResult Ctl(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {install_->executable(), "ctl"};
    argv.insert(argv.end(), words.begin(), words.end());
    return RunCtl(argv);
  }

  // The condition is tried before the clock is looked at, so it runs at least once. The limit is
  // checked only between tries: a condition that runs a client can overrun it by as long as that
  // client takes.
  bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // The results are dropped; the calls are here to take in what both processes print during
      // the wait.
      station_->Stdout();
      master_->process().Stdout();
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

};

TEST_F(StationControlTest, UploadByCommandReachesTheInboxWithManualUploadsOnly) {
  WriteFile(install_->root() / "send" / "Pick.txt", "picked by the operator");
  WriteFile(install_->root() / "send" / "One.dat", "one");
  WriteFile(install_->root() / "send" / "Two.dat", "two");
  StartStation();

  // The blanks around the name must be trimmed for the file to be found, and the file arrives
  // under its upper-case name, PICK.TXT.
  const CtlResult typed = Ctl({"upload", "  Pick.txt "});
  EXPECT_EQ(typed.status, 0) << typed.err;
  EXPECT_THAT(typed.out, HasSubstr("已发送文件上传申请"));
  ASSERT_TRUE(Eventually([&] { return fs::exists(Inbox() / "PICK.TXT"); }, 30s)) << station_->Stdout();
  EXPECT_EQ(ReadFile(Inbox() / "PICK.TXT"), "picked by the operator");

  // Several names are the upload selection, applied for on the send thread.
  const CtlResult picked = Ctl({"upload", "One.dat", "Two.dat"});
  EXPECT_EQ(picked.status, 0) << picked.err;
  ASSERT_TRUE(Eventually([&] { return fs::exists(Inbox() / "ONE.DAT") && fs::exists(Inbox() / "TWO.DAT"); }, 30s))
      << station_->Stdout();

  // The file can be in the inbox before the station's own list shows it, so the list is polled
  // before its contents are checked.
  ASSERT_TRUE(Eventually([&] { return Ctl({"sent"}).out.find("PICK.TXT") != std::string::npos; }, 10s));
  const CtlResult sent = Ctl({"sent"});
  EXPECT_EQ(sent.status, 0);
  EXPECT_THAT(sent.out, HasSubstr("目前列表中有"));
  // Name, size and the next column are separated by tabs; "picked by the operator" is 22 bytes.
  EXPECT_THAT(sent.out, HasSubstr("PICK.TXT\t22\t"));

  // A missing file is refused with the check's own log line.
  const CtlResult missing = Ctl({"upload", "absent.txt"});
  // Status 1 is a refusal by a station that was reached; a station that cannot be reached gives 2,
  // as the last test shows.
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("发送文件失败!"));
  station_->Signal(SIGTERM);
  EXPECT_EQ(station_->Wait(10s), 0);
  EXPECT_THAT(station_->Stdout(), HasSubstr("发送文件失败!"));
  EXPECT_FALSE(fs::exists(Socket())) << "the socket goes with the station";
}

TEST_F(StationControlTest, OldFileRequestReachesTheMasterAndTheFileArrives) {
  // The archive folder is named by the day without dashes, so the request for 2026-12-01 has to be
  // turned into 20261201.
  const fs::path archive = master_->root() / "stations" / kE2eStation / "archive" / "20261201";
  fs::create_directories(archive);
  WriteFile(archive / "report.txt", "december");
  StartStation();
  const CtlResult asked = Ctl({"request-old", "2026-12-01", "report.txt"});
  EXPECT_EQ(asked.status, 0) << asked.err;
  ASSERT_TRUE(Eventually([&] { return fs::exists(install_->root() / "recv" / "report.txt"); }, 30s))
      << station_->Stdout() << master_->process().Stdout();
  EXPECT_EQ(ReadFile(install_->root() / "recv" / "report.txt"), "december");
  EXPECT_THAT(Ctl({"received"}).out, HasSubstr("report.txt\t8\t"));

  // A file the archive lacks is answered by the master's notice.
  EXPECT_EQ(Ctl({"request-old", "2026-12-02", "nothing.txt"}).status, 0);
  ASSERT_TRUE(station_->WaitForOutput("主站没有20261202日的文件nothing.txt", 15s)) << station_->Stdout();
  station_->Signal(SIGTERM);
  EXPECT_EQ(station_->Wait(10s), 0);
}

TEST_F(StationControlTest, StatusWhileUpAndWhileTheMasterIsDown) {
  StartStation();
  const CtlResult up = Ctl({"status"});
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_THAT(up.out, HasSubstr("link: up, master ready"));
  EXPECT_THAT(up.out, HasSubstr("server: 地面 " + master_->address()));
  EXPECT_THAT(up.out, HasSubstr("station: 4711"));

  // Only the master ends here; the station keeps running and must go on answering its control
  // socket.
  ASSERT_TRUE(master_->Stop().has_value());
  ASSERT_TRUE(station_->WaitForOutput("连接断开", 15s)) << station_->Stdout();
  ASSERT_TRUE(Eventually([&] { return Ctl({"status"}).out.find("link: down") != std::string::npos; }, 10s));
  // Nothing can be uploaded or requested while the link is down.
  WriteFile(install_->root() / "send" / "late.txt", "late");
  // The file does exist in the send folder, so the refusal comes from the link and not from a
  // missing file. Status 1, not 2, shows that the station itself still answered.
  const CtlResult upload = Ctl({"upload", "late.txt"});
  EXPECT_EQ(upload.status, 1);
  EXPECT_THAT(upload.err, HasSubstr("not up"));
  EXPECT_EQ(Ctl({"request-old", "2026-12-01", "report.txt"}).status, 1);
  station_->Signal(SIGTERM);
  EXPECT_EQ(station_->Wait(10s), 0);
}

TEST_F(StationControlTest, BadCommandsAreRefusedAndTheStationCarriesOn) {
  StartStation();
  struct Case {
    std::vector<std::string> words;
    const char* error;
  };
  // The entries differ in what is wrong. 2026-02-30 has the right shape but is no day of the
  // calendar, while 20261201 is a real day in the wrong shape. Backslash paths are refused like
  // those with slashes, though a backslash is an ordinary character in a Linux file name.
  const std::vector<Case> cases = {
      {{"format-disk"}, "unknown command: format-disk"},
      {{"status", "now"}, "takes no arguments"},
      {{"upload"}, "请输入您要上传的文件名称"},
      {{"upload", "   "}, "请输入您要上传的文件名称"},
      {{"upload", "../cfg/NOVAR.ini"}, "not a file name of the send folder"},
      {{"upload", ".."}, "not a file name of the send folder"},
      {{"upload", "..\\cfg\\NOVAR.ini"}, "not a file name of the send folder"},
      {{"request-old", "2026-02-30", "a.txt"}, "not a date"},
      {{"request-old", "20261201", "a.txt"}, "not a date"},
      {{"request-old", "2026-12-01", " "}, "请输入您要申请文件的类型码"},
      {{"request-old", "2026-12-01"}, "usage: request-old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    const CtlResult result = Ctl(c.words);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr(c.error));
  }
  // Looked for in upper case because that is how uploads are named in the inbox.
  EXPECT_FALSE(fs::exists(Inbox() / "NOVAR.INI")) << "a path never leaves the send folder";

  // Raw clients: an oversized line, a control character, one that never ends its line.
  auto raw = [&](const std::string& bytes) {
    // Speaks to the socket without the client, so the bytes reach the station exactly as given.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", Socket().c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // The result is ignored because the station may answer and close before it has taken the whole
    // megabyte. MSG_NOSIGNAL makes that an error return instead of a SIGPIPE that would end the
    // test program.
    static_cast<void>(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    std::string reply;
    char buffer[256];
    // Reads until the station closes the connection (0) or the connection fails (-1), keeping what
    // came before. The sending side is never shut down, so this returns only if the station lets
    // the client go.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return reply;
  };
  EXPECT_THAT(raw(std::string(1 << 20, 'x')), HasSubstr("longer than"));
  EXPECT_THAT(raw(std::string("status\x01\n")), HasSubstr("malformed"));
  EXPECT_EQ(raw("status"), "") << "a client that never ends its line is let go";

  struct stat st {};
  // lstat looks at the path itself, so a symbolic link put there would not pass for the socket.
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  ASSERT_EQ(::lstat(Socket().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const CtlResult after = Ctl({"status"});
  EXPECT_EQ(after.status, 0);
  EXPECT_THAT(after.out, HasSubstr("link: up"));
  station_->Signal(SIGTERM);
  EXPECT_EQ(station_->Wait(10s), 0);
}

// Clients that connect and never speak, and one that asks for a long list and
// never reads it: another command is answered at once all the same, and
// SIGTERM ends the station within 5 s whatever they do.
TEST_F(StationControlTest, StuckClientsHoldUpNeitherCommandsNorTheStop) {
  const fs::path outbox = master_->root() / "stations" / kE2eStation / "outbox";
  fs::create_directories(outbox);
  std::string manifest;
  constexpr int kFiles = 10000;  // a received list far larger than a socket holds
  // Names run from F00000.dat to F09999.dat, 10 characters and a terminator in the 16-byte buffer.
  // Each manifest line is 18 bytes, so the manifest comes to 180000 bytes.
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.dat", i);
    test::WriteFile(outbox / name, "");
    manifest += std::string(name) + " manual\n";  // listed, never fetched
  }
  test::WriteFile(outbox / ".manifest", manifest);
  StartStation();
  // The long answer needed below exists only once the station has taken in the whole listing. The
  // number in the text must follow kFiles.
  ASSERT_TRUE(Eventually([&] { return Ctl({"received"}).out.find("有10000个文件") != std::string::npos; }, 60s))
      << station_->Stdout();

  const auto connect = [&] {
    // These sockets stay open while Ctl starts another process; close-on-exec keeps that child
    // from inheriting them.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", Socket().c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    return fd;
  };
  std::vector<int> stuck;
  for (int i = 0; i < 9; ++i) stuck.push_back(connect());  // more than the listen queue once held
  stuck.push_back(connect());
  // The 9 bytes are "received" and its newline, a complete command. Nothing ever reads this
  // socket, so the answer fills its buffers and stays stuck.
  ASSERT_EQ(::send(stuck.back(), "received\n", 9, MSG_NOSIGNAL), 9);
  // Gives the station time to take up the silent clients and run into the full socket before the
  // next command is timed.
  std::this_thread::sleep_for(500ms);

  const auto asked = std::chrono::steady_clock::now();
  const CtlResult status = Ctl({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_THAT(status.out, HasSubstr("link: up"));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s) << "held up by the stuck clients";

  station_->Signal(SIGTERM);
  EXPECT_EQ(station_->Wait(5s), 0) << "the stop waited for the stuck clients";
  // Closed only after the station has ended; closing them earlier would free the station from the
  // very clients it must cope with.
  for (const int fd : stuck) ::close(fd);
}

// promtool, as install-deps.sh installs it or Debian's prometheus package
// does; empty when there is none.
std::string Promtool() {
  // The first path this user may execute wins, so a copy under /usr/local goes before the
  // package's.
  for (const char* path : {"/usr/local/bin/promtool", "/usr/bin/promtool"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

// What promtool says of a metrics text; empty when it accepts it.
std::string PromtoolComplaint(const std::string& promtool, const std::string& text) {
  ChildProcess check({promtool, "check", "metrics"}, ChildOptions{"", text, {}});
  // promtool reads its input to the end, so it would wait until the time-out if the pipe stayed
  // open.
  check.CloseStdin();
  const std::optional<int> status = check.Wait(20s);
  // An empty optional does not equal 0, so a promtool that runs out of time counts as a complaint,
  // with status -1.
  if (status == 0) return "";
  return "status " + std::to_string(status.value_or(-1)) + ": " + check.Stdout() + check.Stderr() + "\n" + text;
}

// The file --metrics-file names (relative to the folder the station was
// started in, not to ROOT/bin where it works) and ctl metrics give the same
// text, which promtool accepts; the file is there from the start and
// rewritten at the exit.
TEST_F(StationControlTest, MetricsFileAndCtlMetricsAreWhatPromtoolAccepts) {
  const std::string promtool = Promtool();
  if (promtool.empty()) GTEST_SKIP() << "promtool is not installed";
  const fs::path metrics = install_->root() / "node-exporter" / "veltra.prom";
  fs::create_directories(metrics.parent_path());
  const fs::path password = install_->WritePasswordFile(kE2ePassword);
  // Started by hand because StartStation passes no options of its own. The working folder is the
  // root, so node-exporter/veltra.prom must resolve to the path in metrics above.
  station_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{install_->executable(), "--root", install_->root().string(), "--password-file",
                               password.string(), "--no-set-clock", "--metrics-file", "node-exporter/veltra.prom"},
      ChildOptions{install_->root().string(), std::nullopt, {}});
  ASSERT_TRUE(station_->WaitForOutput(kMasterReadyLine, 15s)) << station_->Stdout() << station_->Stderr();
  // The first write is the file-work thread's, handed over at the end of the
  // start: it may land a moment after the master's answer.
  ASSERT_TRUE(WaitForFile(metrics, 5s)) << "written once the station has started";
  EXPECT_EQ(PromtoolComplaint(promtool, ReadFile(metrics)), "");

  const CtlResult shown = Ctl({"metrics"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  // The newlines on both sides pin a whole line: a help line that mentions the name does not
  // match, nor does a value such as 10.
  EXPECT_THAT(shown.out, HasSubstr("\nveltra_link_up 1\n"));
  EXPECT_THAT(shown.out, HasSubstr("\nveltra_connection_attempts_total 1\n"));
  EXPECT_EQ(PromtoolComplaint(promtool, shown.out), "");

  station_->Signal(SIGTERM);
  EXPECT_EQ(station_->Wait(10s), 0) << station_->Stderr();
  // Read only after the wait, since the last rewrite happens during the exit.
  const std::string last = ReadFile(metrics);
  EXPECT_EQ(PromtoolComplaint(promtool, last), "");
  EXPECT_THAT(last, HasSubstr("\nveltra_connection_attempts_total 1\n"));
  for (const auto& entry : fs::directory_iterator(metrics.parent_path())) {
    EXPECT_EQ(entry.path(), metrics) << "no temporary file is left";
  }
  // Would exist if the relative path had been resolved against the folder the station works in.
  EXPECT_FALSE(fs::exists(install_->bin() / "node-exporter"));
}

// jq, a real JSON reader; empty when it is not installed.
std::string Jq() { return ::access("/usr/bin/jq", X_OK) == 0 ? "/usr/bin/jq" : ""; }

// Whether jq reads the text as JSON and finds the filter true.
::testing::AssertionResult JqHolds(const std::string& text, const std::string& filter) {
  // With -e jq's exit status follows its last result: 0 unless that is false or null. Text that is
  // not JSON also gives a non-zero status, so one check covers both.
  ChildProcess jq({Jq(), "-e", filter}, ChildOptions{"", text, {}});
  jq.CloseStdin();
  if (jq.Wait(20s) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << filter << " does not hold for " << text << jq.Stderr();
}

// ctl run from anywhere, its options after the command: the station is the
// one --root names, not the one beside the program.
TEST_F(StationControlTest, CtlTakesItsOptionsAfterTheCommandAndAnswersInJson) {
  if (Jq().empty()) GTEST_SKIP() << "jq is not installed";
  WriteFile(Outbox() / "a.txt", "hello");
  SetFileTime(Outbox() / "a.txt", kListedTime);
  StartStation();
  ASSERT_TRUE(Eventually([&] { return fs::exists(Recv() / "a.txt"); }, 30s)) << station_->Stdout();
  // Runs the built program, not the installed copy, and puts --root last: status --json becomes
  // ctl status --json --root ROOT.
  const auto ctl = [&](const std::vector<std::string>& words) {
    std::vector<std::string> argv = {VELTRA_STATIOND, "ctl"};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.insert(argv.end(), {"--root", install_->root().string()});
    return RunCtl(argv);
  };
  const CtlResult text = ctl({"status"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("station: 4711"));

  const CtlResult status = ctl({"status", "--json"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(JqHolds(status.out, ".link == \"up\" and .master_ready == true and .line == \"ground\" and .server == \"" +
                                      master_->address() + "\" and .station == \"4711\""));
  // A missing key would have the type "null" in jq, so this also proves that the three keys are
  // there.
  EXPECT_TRUE(JqHolds(status.out, "[.receive_progress, .send_progress, .notice] | map(type) == [\"string\", \"string\", \"string\"]"));
  // The five keys of the first filter and the three of the second make eight, so a key added to or
  // dropped from the answer fails here.
  EXPECT_TRUE(JqHolds(status.out, "keys | length == 8"));

  // The file can lie in the receive folder before its list entry says it is complete, and the JSON
  // check below needs that final status.
  ASSERT_TRUE(Eventually([&] { return ctl({"received"}).out.find("接收完毕") != std::string::npos; }, 10s));
  // Here the option stands before the command, which must work as well as after it.
  const CtlResult received = ctl({"--json", "received"});
  EXPECT_EQ(received.status, 0) << received.err;
  EXPECT_TRUE(JqHolds(received.out, ".files | length == 1"));
  EXPECT_TRUE(JqHolds(received.out, ".files[0] | .name == \"a.txt\" and .size == 5 and .status == \"接收完毕\" and "
                                    "(.date | test(\"^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}$\"))"));
  const CtlResult sent = ctl({"sent", "--json"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  // An empty list must still be an array, not null or a missing key.
  EXPECT_TRUE(JqHolds(sent.out, ".files == []"));

  const CtlResult upload = ctl({"upload", "--json", "a.txt"});
  EXPECT_EQ(upload.status, 1);
  // The error must be about the option, so --json is refused before the question whether a.txt can
  // be uploaded matters.
  EXPECT_THAT(upload.err, HasSubstr("upload has no JSON answer (--json: status, received, sent)"));
  StopStation();
}

// The socket path lies in a fresh folder where nothing was created, so the connection cannot
// succeed. Status 2 lets a caller tell this from a command the station refused.
TEST(StationControlClientTest, NoStationToReach) {
  TempDir dir;
  ChildProcess ctl({VELTRA_STATIOND, "--control-socket", (dir / "none.sock").string(), "ctl", "status"});
  EXPECT_EQ(ctl.Wait(10s), 2);
  EXPECT_THAT(ctl.Stderr(), HasSubstr("cannot reach the station"));
}

}  // namespace
}  // namespace veltra::test
