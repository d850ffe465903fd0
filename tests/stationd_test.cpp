// veltra-stationd as shipped: a separate process in a laid-out installation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "platform/version.h"
#include "tests/support/child_process.h"
#include "tests/support/guarded_fifo.h"
#include "tests/support/station_install.h"

namespace veltra {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

const char* const kIni = "IPNu=4711\r\nIPaddr=127.0.0.1\r\nRecvFilePath=../recv/\r\nSendFilePath=../send/\r\n";
const char* const kPassword = "Pw-7f3a-secret";

// Runs the station from bin with its own path as argv[0]. The two kinds of missing input differ:
// without stdin_text the child reads /dev/null and meets end of input at once, while an empty
// string leaves its input open with nothing in it.
test::ChildProcess Start(const test::StationInstall& install, std::vector<std::string> args,
                         std::optional<std::string> stdin_text = std::nullopt) {
  args.insert(args.begin(), install.executable());
  test::ChildOptions options;
  options.working_dir = install.bin().string();
  options.stdin_text = std::move(stdin_text);
  return test::ChildProcess(args, options);
}

TEST(StationdTest, RunsShowsWelcomeDumpsToFileOnlyAndEndsOnSignal) {
  // Both signals must end the station with status 0. Each pass gets its own installation, so the
  // second cannot find its expected lines in the log of the first.
  for (const int signo : {SIGTERM, SIGINT}) {
    test::StationInstall install(VELTRA_STATIOND, kIni);
    const auto password_file = install.WritePasswordFile(kPassword);
    auto station = Start(install, {"--password-file", password_file.string(), "--no-set-clock"});
    // Stdout() does not block, so the checks below count on the welcome line having arrived by the
    // time this one is seen.
    ASSERT_TRUE(station.WaitForOutput("*--------------------------------------*", 10s)) << station.Stderr();
    EXPECT_THAT(station.Stdout(), HasSubstr("  欢迎使用Veltra系统 (20070816)\n"));
    EXPECT_THAT(station.Stdout(), Not(HasSubstr("ConfStr.")));
    // The settings dump belongs in the day log alone. Log lines end in CRLF, those on standard
    // output in a bare LF.
    EXPECT_THAT(install.LogText(), HasSubstr("  ConfStr.IPNu=4711\r\n"));

    station.Signal(signo);
    EXPECT_EQ(station.Wait(10s), 0);
    EXPECT_THAT(station.Stdout(), HasSubstr("谢谢使用Mordane公司Veltra系统..再见!"));
    // Read again after the exit, since the farewell is written only once the signal has come.
    const std::string log = install.LogText();
    EXPECT_THAT(log, HasSubstr("谢谢使用Mordane公司Veltra系统..再见!\r\n"));
    EXPECT_THAT(log + station.Stdout() + station.Stderr(), Not(HasSubstr(kPassword)));
  }
}

// Under systemd standard output is the journal's stream, named by
// $JOURNAL_STREAM: the shell names its own standard output, the test's pipe.
TEST(StationdTest, LinesToTheJournalCarryTheirPriority) {
  // The invalid version brings out an error line beside the ordinary welcome, so that two
  // different priorities can be checked in one run.
  test::StationInstall install(VELTRA_STATIOND, std::string(kIni) + "TlsMinVersion=1.7\r\n");
  const auto password_file = install.WritePasswordFile(kPassword);
  test::ChildOptions options;
  options.working_dir = install.bin().string();
  // Inside $(...) descriptor 1 is the substitution's own pipe, but $$ still names the outer shell,
  // so stat -L reports device and inode of the test's pipe. The exec then keeps that descriptor
  // for the station. The first argument after the script becomes $0, here the executable, and the
  // rest become $@.
  test::ChildProcess station({"/bin/sh", "-c",
                              "export JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1); exec \"$0\" \"$@\"",
                              install.executable(), "--password-file", password_file.string(), "--no-set-clock"},
                             options);
  ASSERT_TRUE(station.WaitForOutput("使用1.2", 10s)) << station.Stdout() << station.Stderr();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10s), 0);
  // The syslog levels are 6 for information and 3 for errors; the eight characters after them are
  // a time such as 12:34:56.
  EXPECT_THAT(station.Stdout(), ::testing::ContainsRegex("(^|\n)<6>[0-9:]{8}  欢迎使用Veltra系统 \\(20070816\\)\n"));
  EXPECT_THAT(station.Stdout(), ::testing::ContainsRegex("\n<3>[0-9:]{8}  TlsMinVersion的值'1.7'无效，使用1.2\n"));
  // Matches a line that starts with anything but '<', an empty one included, so no line may go out
  // without its priority. The newline that ends the output has nothing after it and does not
  // match.
  EXPECT_THAT(station.Stdout(), Not(::testing::ContainsRegex("(^|\n)[^<]")));
  // The day log is the same as ever.
  EXPECT_THAT(install.LogText(), ::testing::ContainsRegex("\n[0-9:]{8}  TlsMinVersion的值'1.7'无效，使用1.2\r\n"));
  EXPECT_THAT(install.LogText(), Not(HasSubstr("<")));
}

TEST(StationdTest, PasswordFromStandardInput) {
  test::StationInstall install(VELTRA_STATIOND, kIni);
  // The newline completes the line that is read as the password.
  auto station = Start(install, {"--no-set-clock"}, std::string(kPassword) + "\n");
  ASSERT_TRUE(station.WaitForOutput("欢迎使用Veltra系统", 10s)) << station.Stderr();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10s), 0);
  EXPECT_THAT(install.LogText() + station.Stdout() + station.Stderr(), Not(HasSubstr(kPassword)));
}

TEST(StationdTest, EndOfInputIsCancelAndLogsNothing) {
  test::StationInstall install(VELTRA_STATIOND, kIni);
  auto station = Start(install, {"--no-set-clock"});  // standard input is empty
  EXPECT_EQ(station.Wait(10s), 255);
  EXPECT_EQ(install.LogText(), "");
  EXPECT_EQ(station.Stdout(), "");
}

TEST(StationdTest, SignalWhileWaitingForThePasswordIsCancel) {
  test::StationInstall install(VELTRA_STATIOND, kIni);
  auto station = Start(install, {"--no-set-clock"}, std::string());  // input open, nothing typed
  // Gives the process time to reach its wait for the password. Were SIGTERM to arrive before the
  // station handles it, the default action would kill it and Wait would give 128 + 15 = 143, not
  // 255.
  std::this_thread::sleep_for(300ms);
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10s), 255);
  EXPECT_EQ(install.LogText(), "");
}

// A password file must be the owner's alone, as a PIN file must: one that
// group or others can read, or none at all, is refused with the PIN file's
// message and cancels the start (255, nothing logged). A private file, such
// as systemd hands over, is taken.
TEST(StationdTest, PasswordFileThatOthersCanReadIsRefused) {
  struct Case {
    const char* name;
    std::optional<mode_t> mode;  // none: no file
    bool accepted;
  };
  // 640 opens the file to the group alone, 604 to others alone and 644 to both, so each bit is
  // seen to be enough for a refusal. 400 shows that the owner needs no write permission.
  const Case cases[] = {
      {"644", 0644, false}, {"640", 0640, false}, {"604", 0604, false}, {"missing", std::nullopt, false},
      {"600", 0600, true},  {"400", 0400, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::StationInstall install(VELTRA_STATIOND, kIni);
    const std::filesystem::path file = install.root() / "password";
    if (c.mode) {
      // Ties the path built above to the one the helper writes, so the case without a file names
      // the place where a file would have been.
      ASSERT_EQ(install.WritePasswordFile(kPassword), file);
      // chmod sets the exact mode, whereas a mode given at creation would be cut down by the
      // umask.
      ASSERT_EQ(::chmod(file.c_str(), *c.mode), 0);
    }
    auto station = Start(install, {"--password-file", file.string(), "--no-set-clock"});
    if (c.accepted) {
      ASSERT_TRUE(station.WaitForOutput("欢迎使用Veltra系统", 10s)) << station.Stderr();
      station.Signal(SIGTERM);
      EXPECT_EQ(station.Wait(10s), 0);
      continue;
    }
    EXPECT_EQ(station.Wait(10s), 255);
    EXPECT_THAT(station.Stderr(), HasSubstr("[错误] 无法使用密码文件'" + file.string() + "'（文件须可读，权限应为600）"));
    EXPECT_EQ(install.LogText(), "");
  }
}

// The box's own text first, then what the service has in place of the
// settings dialog it names: the file to edit and the check.
TEST(StationdTest, UnconfiguredStationWarnsAndExits255) {
  // The address is there but IPNu is not, and that alone makes the station count as unconfigured.
  test::StationInstall install(VELTRA_STATIOND, "IPaddr=127.0.0.1\r\n");
  auto station = Start(install, {"--no-set-clock"}, std::string(kPassword) + "\n");
  EXPECT_EQ(station.Wait(10s), 255);
  const std::string said = station.Stderr();
  EXPECT_THAT(said, HasSubstr("系统还没有进行设置，不能接收数据!  \n\n请进入参数设置对话框,设置参数! \n\n然后退出程序，重启......"));
  const std::string config = (install.root() / "cfg" / "NOVAR.ini").string();
  const std::string bin = install.bin().string();
  EXPECT_THAT(said, HasSubstr("set IPNu (the station number) and the master's address in " + config));
  EXPECT_THAT(said, HasSubstr("check the installation with 'veltra-stationd --check-config' in '" + bin + "'"));
  // find gives npos for a missing text, which would upset this comparison; both texts are
  // therefore looked for above.
  EXPECT_LT(said.find("重启"), said.find(config));

  // Started from the test's own directory, with the installation named by --root, so the advice
  // must repeat that option instead of naming a directory to run in.
  auto rooted = test::ChildProcess({install.executable(), "--root", install.root().string(), "--no-set-clock"},
                                   test::ChildOptions{"", std::string(kPassword) + "\n", {}});
  EXPECT_EQ(rooted.Wait(10s), 255);
  EXPECT_THAT(rooted.Stderr(),
              HasSubstr("'veltra-stationd --root " + install.root().string() + " --check-config'"));

  test::StationInstall without_file(VELTRA_STATIOND, "");
  auto bare = Start(without_file, {"--no-set-clock"}, std::string(kPassword) + "\n");
  EXPECT_EQ(bare.Wait(10s), 255);
}

// A FIFO in the configuration's place would hold the start in its open for
// as long as nobody writes to it, SIGTERM included: it is no configuration.
TEST(StationdTest, ConfigurationThatIsAFifoIsNoConfiguration) {
  test::StationInstall install(VELTRA_STATIOND, "");
  // mkfifo fails on an existing path, so this relies on the empty configuration text above leaving
  // no file behind. The guard's default patience of 2 s is well below the 10 s wait: a start that
  // blocked would be let go in time to exit, and only released() would tell.
  const test::GuardedFifo fifo(install.root() / "cfg" / "NOVAR.ini");
  ASSERT_TRUE(fifo.made());
  auto station = Start(install, {"--no-set-clock"}, std::string(kPassword) + "\n");
  EXPECT_EQ(station.Wait(10s), 255) << station.Stdout() << station.Stderr();
  EXPECT_THAT(install.LogText(), HasSubstr("配置文件../cfg/NOVAR.ini不是普通文件，不能读取!"));
  EXPECT_FALSE(fifo.released()) << "the start waited on the FIFO";
}

TEST(StationdTest, FailedLoginExitsNonZero) {
  test::StationInstall install(VELTRA_STATIOND, kIni);
  // The password is read and the start goes on to the login, whose failure gives 1 and a log line,
  // unlike the 255 of a cancelled start.
  auto station = Start(install, {"--no-set-clock"}, std::string(18, 'x') + "\n");
  EXPECT_EQ(station.Wait(10s), 1);
  EXPECT_THAT(install.LogText(), HasSubstr("登录失败，退出！"));
}

// Standard input is empty in all four runs, which would end a normal start with 255. The 0 and 2
// expected here thus show that the options are settled before a password is asked for.
TEST(StationdTest, CommandLine) {
  test::StationInstall install(VELTRA_STATIOND, kIni);
  auto version = Start(install, {"--version"});
  EXPECT_EQ(version.Wait(10s), 0);
  EXPECT_EQ(version.Stdout(), std::string("veltra-stationd ") + veltra::kPackageVersion + " (client version 20070816)\n");
  auto help = Start(install, {"--help"});
  EXPECT_EQ(help.Wait(10s), 0);
  EXPECT_THAT(help.Stdout(), HasSubstr("--password-file"));
  auto wrong = Start(install, {"--bogus"});
  EXPECT_EQ(wrong.Wait(10s), 2);
  EXPECT_THAT(wrong.Stderr(), HasSubstr("unknown option: --bogus"));
  // The option comes last, so its value is missing.
  auto missing = Start(install, {"--password-file"});
  EXPECT_EQ(missing.Wait(10s), 2);
}

TEST(StationdTest, BadConfigurationNeverCrashes) {
  std::string garbage = "IPNu=\x01\xff\xfe\x80\r\nProtocol=9\r\nRecvFilePath=../recv/\r\nSendFilePath=../send/\r\n";
  // A second IPNu, a name of 3000 characters and then 101 commas in a row, which leave nothing but
  // empty entries between them.
  garbage += "IPNu=dup\r\nRefuseFileName=" + std::string(3000, 'x') + "," + std::string(100, ',') + "\r\n";
  test::StationInstall install(VELTRA_STATIOND, garbage);
  auto station = Start(install, {"--no-set-clock"}, std::string(kPassword) + "\n");
  // The text has no IPaddr, so the station reports that no server is configured, yet keeps running
  // until the signal. A crash would show as 128 plus the signal number instead of 0.
  ASSERT_TRUE(station.WaitForOutput("没有配置任何服务器", 10s)) << station.Stderr();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10s), 0);
}

}  // namespace
}  // namespace veltra
