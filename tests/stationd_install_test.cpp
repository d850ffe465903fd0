// veltra-stationd run from an instance folder named by --root, its
// installation check over broken installations, and the installed package
// taken from init to a signed-on station as the README's service block says.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "tests/support/station_against_master.h"
#include "tests/support/test_pki.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Lines for below the [CONFIG] heading, which LayOutInstance adds. They name no transfer folders,
// yet the check reports a missing recv or send, so it looks for these without being told.
constexpr const char* kGoodIni = "IPNu=4711\r\nIPaddr=127.0.0.1\r\n";

// An instance folder without the program: cfg, log, the transfer folders, an
// empty bin and ca.cer at its top.
void LayOutInstance(const fs::path& root, const std::string& ini, const fs::path& ca) {
  // create_directories also makes root and its parents, so callers can name a folder that does not
  // exist yet.
  for (const char* sub : {"bin", "cfg", "log", "recv", "send"}) fs::create_directories(root / sub);
  test::WriteFile(root / "cfg" / "NOVAR.ini", "[CONFIG]\r\n" + ini);
  // copy_file throws if the target exists, so an instance can be laid out only once in the same
  // root.
  fs::copy_file(ca, root / "ca.cer");
}

// Sorted because directory iteration has no fixed order, and two listings are compared with ==.
// The listing holds names, so it shows entries that were added, removed or renamed, not changed
// contents.
std::vector<std::string> TreeOf(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The check's lines outside what they quote are English: no byte above ASCII.
bool InOneLanguage(const std::string& text) {
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if (!quoted && static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

// --check-config names every problem of a broken installation, changes
// nothing, and ends as the station ends on it: the status of the first step
// of the start that fails (255 when restarting cannot help: not configured,
// no password; 1 otherwise). Where the station does not end but stays up
// without getting anywhere (it made a missing folder, has no server, cannot
// trust the master), the check says 1 and the station's line says why.
TEST(StationCheckConfigTest, CheckEndsAsTheStationEndsOnEachProblem) {
  test::TempDir dir;
  const test::TestPki pki;
  const fs::path ca = dir / "ca.pem";
  test::WritePem(ca, {pki.root.cert.get()});
  // An address nothing answers on, so that a station that starts stays up
  // trying it.
  const std::string ini = "IPNu=4711\r\nIPaddr=127.255.255.254\r\n";
  const auto write_ini = [](const std::string& lines) {
    return [lines](const fs::path& r) { test::WriteFile(r / "cfg" / "NOVAR.ini", "[CONFIG]\r\n" + lines); };
  };
  const auto remove = [](const char* sub) { return [sub](const fs::path& r) { fs::remove_all(r / sub); }; };
  const auto mode = [](const char* sub, mode_t bits) {
    return [sub, bits](const fs::path& r) { ASSERT_EQ(::chmod((r / sub).c_str(), bits), 0); };
  };
  const auto both = [](std::function<void(const fs::path&)> a, std::function<void(const fs::path&)> b) {
    return [a, b](const fs::path& r) {
      a(r);
      b(r);
    };
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    int status;
    std::vector<std::string> problems;  // words of the check's lines, in their order
    const char* stays_up = nullptr;     // the station's line when it does not end
    std::vector<std::string> extra_args = {};
  };
  const std::vector<Case> cases = {
      {"whole", [](const fs::path&) {}, 0, {"the installation looks usable"}, "正在以小站号"},
      {"empty instance folder",
       [](const fs::path& r) {
         for (const auto& entry : fs::directory_iterator(r)) fs::remove_all(entry.path());
       },
       1,
       {"error: cannot work in " + std::string("ROOT/bin"), "error: no configuration: ROOT/cfg/NOVAR.ini",
        "error: RecvFilePath folder ROOT/recv/ does not exist", "error: SendFilePath folder ROOT/send/ does not exist",
        "warning: the log folder ROOT/log is missing", "error: no CA: ROOT/ca.cer", "error: the password file"}},
      {"no bin, not configured", both(remove("bin"), write_ini("IPNu=\r\n")), 1,
       {"error: cannot work in", "error: not configured"}},
      {"writable by anybody, not configured", both(write_ini("IPNu=\r\n"), mode("cfg/NOVAR.ini", 0666)), 1,
       {"ROOT/cfg/NOVAR.ini is writable by anybody", "error: not configured"}},
      {"no configuration", remove("cfg/NOVAR.ini"), 255, {"error: no configuration: ROOT/cfg/NOVAR.ini"}},
      {"not configured", write_ini("IPNu=\r\n"), 255,
       {"error: not configured: IPNu, the station number, is empty in ROOT/cfg/NOVAR.ini"}},
      {"not configured, no receive folder", both(write_ini("IPNu=\r\n"), remove("recv")), 255,
       {"error: not configured", "error: RecvFilePath folder ROOT/recv/ does not exist"}},
      {"no password file", remove("password"), 255, {"error: the password file ROOT/password cannot be read"}},
      {"password file open to its group", mode("password", 0640), 255,
       {"error: the password file ROOT/password is open to group or others: it must be mode 600 or 400"}},
      {"password file 400", mode("password", 0400), 0, {"the installation looks usable"}, "正在以小站号"},
      {"no password, no receive folder", both(remove("password"), remove("recv")), 255,
       {"RecvFilePath folder", "the password file"}},
      {"no receive folder", remove("recv"), 1, {"error: RecvFilePath folder ROOT/recv/ does not exist"}, "数据初始化失败"},
      {"no send folder", remove("send"), 1, {"error: SendFilePath folder ROOT/send/ does not exist"}, "数据初始化失败"},
      {"address not dotted", write_ini("IPNu=1\r\nIPaddr=host.example\r\n"), 1,
       {"error: IPaddr, the ground server's address, is 'host.example': not a dotted IPv4 address"},
       "服务器地址'host.example'无效"},
      {"no server", write_ini("IPNu=1\r\nProtocol=7\r\n"), 1, {"error: no server: Protocol=7 names none"},
       "没有配置任何服务器"},
      {"cipher table refused", [](const fs::path& r) { test::WriteFile(r / "cfg" / "cipher-table", "zz\n"); }, 1,
       {"error: ROOT/cfg/cipher-table is refused: the station logs \"加密表文件"}, "继续使用内置加密表"},
      {"no CA", remove("ca.cer"), 1, {"error: no CA: ROOT/ca.cer is missing or not PEM"}, "正在以小站号"},
      {"CA not PEM", [](const fs::path& r) { test::WriteFile(r / "ca.cer", "garbage"); }, 1, {"error: no CA"},
       "正在以小站号"},
      {"no log folder", remove("log"), 0, {"warning: the log folder ROOT/log is missing or not writable"},
       "正在以小站号"},
      {"a note of the reader", write_ini(ini + "RefuseFileName=" + std::string(65, 'x') + "\r\n"), 0,
       {"warning: ROOT/cfg/NOVAR.ini: the station logs \"拒收文件名'" + std::string(65, 'x') + "'超过64个字符"},
       "正在以小站号"},
      {"open PIN file, software encryption",
       [](const fs::path& r) {
         test::WriteFile(r / "pin", "1234\n");
         ::chmod((r / "pin").c_str(), 0644);
       },
       0, {"warning: the PIN file ROOT/pin is open to group or others", "(not read with software encryption)"},
       "正在以小站号", {"--pin-file", "PIN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dir / "i" / c.name;
    LayOutInstance(root, ini, ca);
    test::WriteFile(root / "password", "secret\n");
    ::chmod((root / "password").c_str(), 0600);
    c.spoil(root);
    std::vector<std::string> args = {"--root", root.string(), "--password-file", (root / "password").string()};
    for (const std::string& arg : c.extra_args) args.push_back(arg == "PIN" ? (root / "pin").string() : arg);

    const std::vector<std::string> before = TreeOf(root);
    std::vector<std::string> check_argv = {VELTRA_STATIOND, "--check-config"};
    check_argv.insert(check_argv.end(), args.begin(), args.end());
    test::ChildProcess check(check_argv);
    EXPECT_EQ(check.Wait(20s), c.status) << check.Stdout();
    EXPECT_EQ(TreeOf(root), before) << "the check changes nothing on disk";
    const std::string lines = check.Stdout();
    size_t at = 0;
    for (std::string problem : c.problems) {
      for (size_t r; (r = problem.find("ROOT")) != std::string::npos;) problem.replace(r, 4, root.string());
      const size_t found = lines.find(problem, at);
      EXPECT_NE(found, std::string::npos) << problem << " in\n" << lines;
      if (found != std::string::npos) at = found;
    }
    EXPECT_TRUE(InOneLanguage(lines)) << lines;

    std::vector<std::string> station_argv = {VELTRA_STATIOND, "--no-set-clock"};
    station_argv.insert(station_argv.end(), args.begin(), args.end());
    test::ChildProcess station(station_argv);
    if (c.stays_up == nullptr) {
      EXPECT_EQ(station.Wait(20s), c.status) << station.Stdout() << station.Stderr();
      continue;
    }
    EXPECT_TRUE(station.WaitForOutput(c.stays_up, 10s)) << station.Stdout() << station.Stderr();
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(10s), 0) << station.Stdout() << station.Stderr();
  }
}

// An installation that another user can change is not trusted: whoever can
// write the configuration or the CA file, or the folders holding them,
// chooses the master and the CA the password is sent to. The station refuses
// to start, and --check-config says why; a group that is the user's own
// (root's, for a test run as root) may write.
TEST(StationTrustTest, InstallationAnotherUserCanChangeIsRefused) {
  test::TempDir dir;
  const test::TestPki pki;
  const fs::path ca = dir / "ca.pem";
  test::WritePem(ca, {pki.root.cert.get()});
  const fs::path password = dir / "password";
  test::WriteFile(password, "secret\n");
  ::chmod(password.c_str(), 0600);
  const bool root = ::geteuid() == 0;  // only root gives files away, or to any group
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    bool needs_root;
    const char* path;     // below the instance folder; empty: refused for nothing
    const char* problem;  // the check's words
  };
  const auto mode = [](const char* sub, mode_t bits) {
    return [sub, bits](const fs::path& r) { ASSERT_EQ(::chmod((r / sub).c_str(), bits), 0); };
  };
  const auto owner = [](const char* sub, uid_t uid, gid_t gid) {
    return [sub, uid, gid](const fs::path& r) { ASSERT_EQ(::chown((r / sub).c_str(), uid, gid), 0); };
  };
  const std::vector<Case> cases = {
      {"configuration writable by anybody", mode("cfg/NOVAR.ini", 0666), false, "cfg/NOVAR.ini",
       "is writable by anybody"},
      {"its folder writable by anybody", mode("cfg", 0777), false, "cfg", "is writable by anybody"},
      {"CA file writable by anybody", mode("ca.cer", 0646), false, "ca.cer", "is writable by anybody"},
      {"instance folder owned by another user", owner(".", 65534, 65534), true, "", "is owned by user nobody"},
      {"configuration owned by another user", owner("cfg/NOVAR.ini", 65534, 65534), true, "cfg/NOVAR.ini",
       "is owned by user nobody"},
      {"CA file writable by a group of others",
       [](const fs::path& r) {
         ASSERT_EQ(::chown((r / "ca.cer").c_str(), 0, 100), 0);
         ASSERT_EQ(::chmod((r / "ca.cer").c_str(), 0664), 0);
       },
       true, "ca.cer", "is writable by group users"},
      {"configuration writable by the user's own group", mode("cfg/NOVAR.ini", 0664), true, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    const fs::path instance = dir / "i" / c.name;
    LayOutInstance(instance, kGoodIni, ca);
    c.spoil(instance);
    const std::string named = c.path == nullptr ? "" : (instance / c.path).lexically_normal().string();

    test::ChildProcess check({VELTRA_STATIOND, "--root", instance.string(), "--check-config"});
    const std::optional<int> checked = check.Wait(20s);
    if (c.path == nullptr) {
      EXPECT_EQ(checked, 0) << check.Stdout();
      continue;
    }
    EXPECT_EQ(checked, 1) << check.Stdout();
    EXPECT_THAT(check.Stdout(), HasSubstr("error: " + (c.path[0] == 0 ? instance.string() : named) + " " + c.problem))
        << check.Stdout();
    EXPECT_THAT(check.Stdout(), Not(HasSubstr("looks usable")));

    test::ChildProcess station({VELTRA_STATIOND, "--root", instance.string(), "--password-file", password.string(),
                                "--no-set-clock"});
    EXPECT_EQ(station.Wait(20s), 1) << station.Stdout();
    EXPECT_THAT(station.Stdout(), HasSubstr("小站拒绝启动"));
    EXPECT_THAT(station.Stderr(), HasSubstr("小站拒绝启动"));
    EXPECT_THAT(station.Stdout(), Not(HasSubstr("正在以小站号"))) << "it never tried to sign on";
  }
}

TEST(StationRootTest, StationRunsFromAnInstanceFolderAndSignsOn) {
  test::TempDir dir;
  test::MasterProcess master(dir / "master", test::E2eMasterSetup());
  ASSERT_TRUE(master.started()) << master.failure();
  const fs::path root = dir / "instance";
  // Address and CA both come from the running master, so it has to be started before the instance
  // is laid out.
  LayOutInstance(root, std::string("IPNu=") + test::kE2eStation + "\r\nIPaddr=" + master.address() + "\r\n",
                 master.server_ca_file());
  // The password lies outside the instance and is named by its own option. It is made mode 600
  // because the station refuses a password file that group or others can read.
  test::WriteFile(dir / "password", std::string(test::kE2ePassword) + "\n");
  ::chmod((dir / "password").c_str(), 0600);
  // The working directory is the parent of the instance, so cfg, log and ca.cer can be found only
  // through --root.
  test::ChildProcess station({VELTRA_STATIOND, "--root", root.string(), "--password-file", (dir / "password").string(),
                              "--no-set-clock"},
                             test::ChildOptions{dir.path().string(), std::nullopt, {}});
  ASSERT_TRUE(station.WaitForOutput(test::kMasterReadyLine, 15s)) << station.Stdout() << station.Stderr();
  EXPECT_TRUE(fs::exists(root / "stationd.sock"));
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10s), 0);
  bool logged = false;
  // The log's name is left open and only its extension checked, so the test does not depend on the
  // day it runs.
  for (const auto& entry : fs::directory_iterator(root / "log")) logged = logged || entry.path().extension() == ".log";
  EXPECT_TRUE(logged) << "the day's log is in ROOT/log";
}

// What follows prefix on the first line that starts with it, or nothing.
std::optional<std::string> ValueAfter(const std::string& text, const std::string& prefix) {
  for (const std::string& line : test::LinesOf(text)) {
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return std::nullopt;
}

// Text without a blank is returned whole, as find then gives npos; text that starts with a blank
// gives an empty word.
std::string FirstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

// The absolute paths an installed file promises: the programs a unit starts,
// the man pages it documents itself with, the files a man page lists.
std::vector<std::string> PathsNamedIn(const std::string& text) {
  std::vector<std::string> paths;
  for (const std::string& line : test::LinesOf(text)) {
    for (const char* prefix : {"ExecStart=/", "ExecStartPre=/", "ExecStartPre=-/", ".I /usr/"}) {
      const std::string start(prefix);
      if (line.rfind(start, 0) == 0) paths.push_back(FirstWord(line.substr(start.find('/'))));
    }
    // man:NAME(SECTION)
    for (size_t at = line.find("man:"); at != std::string::npos; at = line.find("man:", at + 1)) {
      const size_t open = line.find('(', at);
      if (open == std::string::npos || open + 2 >= line.size() || line[open + 2] != ')') continue;
      const std::string name = line.substr(at + 4, open - at - 4);
      const std::string section(1, line[open + 1]);
      paths.push_back("/usr/share/man/man" + section + "/" + name + "." + section + ".gz");
    }
  }
  return paths;
}

// A file's text; a manual page is installed compressed.
std::string TextOf(const fs::path& file) {
  if (file.extension() != ".gz") return test::ReadFile(file);
  test::ChildProcess gunzip({"/bin/gzip", "-dc", file.string()});
  EXPECT_EQ(gunzip.Wait(10s), 0) << file;
  return gunzip.Stdout();
}

// Where systemd would start the unit's command (key ExecStart or
// ExecStartPre) for an instance: the installation below dest, the instance
// folder root, the credentials in credentials, each $VELTRA_... as a drop-in
// sets it in environment or else the unit's default.
struct UnitPlaces {
  fs::path dest;
  fs::path root;
  fs::path credentials;
  std::map<std::string, std::string> environment = {};
};
std::vector<std::string> UnitCommand(const std::string& unit, const std::string& key, const UnitPlaces& places) {
  static const std::string kCredentials = "${CREDENTIALS_DIRECTORY}/";
  std::vector<std::string> argv;
  // A leading "-" only tells systemd to go on when the command fails.
  std::optional<std::string> command = ValueAfter(unit, key + "=");
  if (command && command->rfind('-', 0) == 0) command->erase(0, 1);
  if (!command || command->rfind('/', 0) != 0) return argv;
  std::string expanded;
  std::istringstream words(*command);
  for (std::string word; words >> word;) {
    if (word.rfind("$VELTRA_", 0) == 0) {
      const auto set = places.environment.find(word.substr(1));
      word = set != places.environment.end() ? set->second
                                              : ValueAfter(unit, "Environment=" + word.substr(1) + "=").value_or("");
    }
    expanded += word + " ";
  }
  std::istringstream split(expanded);
  for (std::string word; split >> word;) {
    if (word.rfind("/usr/", 0) == 0) word = (places.dest / word.substr(1)).string();
    if (word == "/var/lib/veltra/%i") word = places.root.string();
    if (word.rfind(kCredentials, 0) == 0) word = (places.credentials / word.substr(kCredentials.size())).string();
    argv.push_back(word);
  }
  return argv;
}

// The lines of the README's block that takes an operator from the package to
// a running unit.
std::vector<std::string> ServiceBlock() {
  const std::string readme = test::ReadFile(fs::path(VELTRA_SOURCE_DIR) / "README.md");
  std::vector<std::string> block;
  bool in_section = false;
  bool in_block = false;
  for (const std::string& line : test::LinesOf(readme)) {
    if (line.rfind("## ", 0) == 0) in_section = line == "## As an installed service";
    if (!in_section) continue;
    if (line.rfind("```", 0) == 0) {
      if (in_block) break;
      in_block = true;
    } else if (in_block) {
      block.push_back(line);
    }
  }
  return block;
}

std::vector<std::string> WordsOf(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The same block in veltra-stationd(8)'s SERVICE section, its lines joined
// where a "\\" breaks one, its blanks as in the README.
std::vector<std::string> ManServiceBlock(const std::string& page) {
  std::vector<std::string> block;
  bool in_section = false;
  bool in_block = false;
  bool continued = false;
  for (std::string line : test::LinesOf(page)) {
    if (line.rfind(".SH", 0) == 0) in_section = line == ".SH SERVICE";
    if (!in_section) continue;
    if (line == ".nf") in_block = true;
    if (line == ".fi") break;
    if (!in_block || line.rfind('.', 0) == 0) continue;
    const bool breaks = line.size() >= 2 && line.compare(line.size() - 2, 2, "\\\\") == 0;
    if (breaks) line.erase(line.size() - 2);
    std::string words;
    for (const std::string& word : WordsOf(line)) words += (words.empty() ? "" : " ") + word;
    if (continued) {
      block.back() += " " + words;
    } else {
      block.push_back(words);
    }
    continued = breaks;
  }
  return block;
}

bool HasUser(const char* name) { return ::getpwnam(name) != nullptr; }

// The README's block, walked as far as it goes without systemd: the package
// is the build installed into a DESTDIR-like folder, its /var/lib/veltra and
// /etc/veltra are folders of the test's, and the unit's two commands stand in
// for systemctl, started as systemd starts them (the credential handed over
// read-only, from elsewhere). Each step of the block is there in its order.
TEST(StationInstalledTest, ReadmeTakesTheInstalledPackageToASignedOnStation) {
  test::TempDir dir;
  const fs::path dest = dir / "dest";
  test::ChildProcess install({VELTRA_CMAKE_COMMAND, "--install", VELTRA_BUILD_DIR, "--prefix", "/usr"},
                             test::ChildOptions{"", std::nullopt, {"DESTDIR=" + dest.string()}});
  ASSERT_EQ(install.Wait(120s), 0) << install.Stdout() << install.Stderr();

  const fs::path unit = dest / "usr/lib/systemd/system/veltra-stationd@.service";
  const fs::path station_page = dest / "usr/share/man/man8/veltra-stationd.8.gz";
  const fs::path examples = dest / "usr/share/doc/veltra-stationd/examples";
  for (const fs::path& file :
       {dest / "usr/bin/veltra-stationd", dest / "usr/bin/veltra-master", unit, station_page, examples / "token.conf",
        examples / "clock.conf", examples / "metrics.conf", dest / "usr/share/man/man5/NOVAR.ini.5.gz",
        dest / "usr/share/man/man8/veltra-master.8.gz", dest / "usr/share/doc/veltra-stationd/README.md",
        dest / "usr/share/doc/veltra-master/README.md", dest / "usr/lib/sysusers.d/veltra.conf",
        dest / "usr/lib/tmpfiles.d/veltra.conf"}) {
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
  const auto programs = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  EXPECT_EQ(fs::status(dest / "usr/bin/veltra-stationd").permissions() & programs, programs);
  for (const fs::path& promising : {unit, station_page, examples / "token.conf"}) {
    const std::vector<std::string> named = PathsNamedIn(TextOf(promising));
    EXPECT_FALSE(named.empty()) << promising;
    for (const std::string& path : named) {
      EXPECT_TRUE(fs::exists(dest / path.substr(1))) << promising.filename() << " names " << path;
    }
  }
  const std::string unit_text = test::ReadFile(unit);
  EXPECT_THAT(unit_text, HasSubstr("\nExecStartPre=-/usr/bin/veltra-stationd "))
      << "the check's status would restart an instance that is not configured";
  EXPECT_THAT(unit_text, HasSubstr("\nRestartPreventExitStatus=255\n"));

  const std::vector<std::string> block = ServiceBlock();
  const std::vector<std::string> steps = {
      "apt install ./veltra-stationd_*.deb",
      "veltra-stationd init --root /var/lib/veltra/NAME ",
      "install -d -m 700 /etc/veltra",
      "(umask 077; systemd-ask-password \"System password:\" > /etc/veltra/NAME.password)",
      "systemctl enable --now veltra-stationd@NAME",
      "systemctl status veltra-stationd@NAME",
      "runuser -u veltra -- veltra-stationd ctl status --root /var/lib/veltra/NAME",
      "journalctl -u veltra-stationd@NAME",
  };
  ASSERT_EQ(block.size(), steps.size()) << ::testing::PrintToString(block);
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_THAT(block[i], ::testing::StartsWith(steps[i]));
  EXPECT_EQ(ManServiceBlock(TextOf(station_page)), block) << "veltra-stationd(8) gives the same path";

  test::MasterProcess master(dir / "master", test::E2eMasterSetup());
  ASSERT_TRUE(master.started()) << master.failure();
  const std::string name = "st1";
  const fs::path var_lib = dir / "var/lib/veltra";
  const fs::path etc = dir / "etc/veltra";
  fs::create_directories(var_lib);  // as the package's tmpfiles entry makes it
  ::chmod(var_lib.c_str(), 0750);
  const auto mapped = [&](std::string word) {
    for (const char* instance : {"NAME", "%i"}) {
      for (size_t at; (at = word.find(instance)) != std::string::npos;) word.replace(at, std::strlen(instance), name);
    }
    for (const char* folder : {"/var/lib/", "/etc/"}) {
      if (word.rfind(folder, 0) == 0) word = (dir / word.substr(1)).string();
    }
    if (word == "veltra-stationd") word = (dest / "usr/bin/veltra-stationd").string();
    return word;
  };

  // init, with the station's own number, its master and the master's CA.
  const std::map<std::string, std::string> own_values = {
      {"--station", test::kE2eStation}, {"--ground", master.address()}, {"--ca", master.server_ca_file().string()}};
  std::vector<std::string> init;
  const std::vector<std::string> init_words = WordsOf(block[1]);
  for (size_t i = 0; i < init_words.size(); ++i) {
    init.push_back(mapped(init_words[i]));
    const auto own = own_values.find(init_words[i]);
    if (own == own_values.end() || i + 1 == init_words.size()) continue;
    init.push_back(own->second);
    ++i;
  }
  // A machine without the package's user gives the instance to the test's.
  if (::geteuid() == 0 && !HasUser("veltra")) init.insert(init.end(), {"--user", "root"});
  test::ChildProcess laid(init);
  ASSERT_EQ(laid.Wait(20s), 0) << laid.Stdout() << laid.Stderr();
  EXPECT_THAT(laid.Stdout(), HasSubstr("Made the instance " + (var_lib / name).string()));
  const fs::path root = var_lib / name;
  EXPECT_EQ(fs::status(root / "cfg" / "NOVAR.ini").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // The password file, as the block makes it.
  std::vector<std::string> install_etc;
  for (const std::string& word : WordsOf(block[2])) install_etc.push_back(mapped(word));
  install_etc.front() = "/usr/bin/install";
  test::ChildProcess made(install_etc);
  ASSERT_EQ(made.Wait(20s), 0) << made.Stderr();
  EXPECT_EQ(fs::status(etc).permissions(), fs::perms::owner_all);
  const fs::path password = etc / (name + ".password");
  EXPECT_THAT(block[3], HasSubstr("> /etc/veltra/NAME.password"));
  test::WriteFile(password, std::string(test::kE2ePassword) + "\n");
  ::chmod(password.c_str(), 0600);

  // systemctl enable --now: the credential as systemd hands it over, then
  // the unit's two commands, with the metrics drop-in.
  ASSERT_THAT(unit_text, HasSubstr("\nLoadCredential=password:/etc/veltra/%i.password\n"));
  const fs::path credentials = dir / "credentials";
  fs::create_directories(credentials);
  fs::copy_file(password, credentials / "password");
  ::chmod((credentials / "password").c_str(), 0400);
  const std::optional<std::string> metrics_setting =
      ValueAfter(test::ReadFile(examples / "metrics.conf"), "Environment=\"VELTRA_METRICS=");
  ASSERT_TRUE(metrics_setting);
  std::string metrics_words;
  for (const std::string& word : WordsOf(metrics_setting->substr(0, metrics_setting->rfind('"')))) {
    metrics_words += mapped(word) + " ";
  }
  const fs::path metrics = dir / "var/lib/prometheus/node-exporter" / ("veltra-" + name + ".prom");
  fs::create_directories(metrics.parent_path());
  const UnitPlaces places{dest, root, credentials, {{"VELTRA_METRICS", metrics_words}}};
  const std::vector<std::string> check_argv = UnitCommand(unit_text, "ExecStartPre", places);
  const std::vector<std::string> station_argv = UnitCommand(unit_text, "ExecStart", places);
  ASSERT_FALSE(check_argv.empty()) << unit_text;
  ASSERT_FALSE(station_argv.empty()) << unit_text;
  EXPECT_EQ(station_argv.front(), (dest / "usr/bin/veltra-stationd").string());
  ASSERT_THAT(station_argv, ::testing::Contains("--no-set-clock")) << "the unit leaves the clock alone unless told";
  ASSERT_THAT(station_argv, ::testing::Contains("--metrics-file"));

  test::ChildProcess check(check_argv);
  EXPECT_EQ(check.Wait(20s), 0) << check.Stdout();
  EXPECT_THAT(check.Stdout(), HasSubstr("the installation looks usable"));
  // Started from elsewhere, so that nothing is found beside the program or in
  // the working directory by chance.
  test::ChildProcess station(station_argv, test::ChildOptions{dir.path().string(), std::nullopt, {}});
  ASSERT_TRUE(station.WaitForOutput(test::kMasterReadyLine, 15s)) << station.Stdout() << station.Stderr();
  // Written by the file-work thread just after the start.
  EXPECT_TRUE(test::WaitForFile(metrics, 5s)) << "the drop-in's --metrics-file is taken";

  // ctl status as the station's user, which the test is.
  std::vector<std::string> ctl;
  const std::vector<std::string> ctl_words = WordsOf(block[6]);
  for (auto word = std::find(ctl_words.begin(), ctl_words.end(), "--") + 1; word != ctl_words.end(); ++word) {
    ctl.push_back(mapped(*word));
  }
  test::ChildProcess status(ctl);
  EXPECT_EQ(status.Wait(20s), 0) << status.Stderr();
  EXPECT_THAT(status.Stdout(), HasSubstr("link: up, master ready"));
  EXPECT_THAT(status.Stdout(), HasSubstr(std::string("station: ") + test::kE2eStation));
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10s), 0) << station.Stderr();
  EXPECT_EQ(master.Stop(), 0);
}

}  // namespace
}  // namespace veltra
