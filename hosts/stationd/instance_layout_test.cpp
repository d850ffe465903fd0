/*
 * Lays out instances in a temporary folder and checks owner lookup, modes, file contents and
 * refusals. The fixture prepares a request that succeeds, with a real CA certificate and the
 * test's own user as owner, and each test changes just what it is about. The result is judged by
 * the station's own code where possible: its trust check must find nothing wrong and its
 * configuration reader must give the request back. Refusals are checked twice, by their error text
 * and by what is still untouched on disk.
 */
#include "hosts/stationd/instance_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "config/config_file.h"
#include "station/installation_trust.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"
#include "text/gbk_text.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class InstanceLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test PKI's root certificate serves as the operator's CA file, so that the PEM check
    // passes.
    test::WritePem(ca_, {pki_.root.cert.get()});
    request_.station_no = "小站4711";
    request_.ground_address = "10.1.2.3";
    request_.satellite_address = "10.9.8.7";
    // Protocol 2 uses the satellite line, hence the satellite address above.
    request_.protocol = 2;
    request_.ca_file = ca_.string();
    // The test's own user: only root could give the instance away.
    request_.user = ::getpwuid(::geteuid())->pw_name;
    const OwnerLookup lookup = InstanceOwnerFor(request_);
    ASSERT_TRUE(lookup.ok) << lookup.error;
    owner_ = lookup.owner;
  }

  // Reads the entry itself and not a link's target. The mask keeps the setuid, setgid and sticky
  // bits beside the permissions, so a stray one makes the comparison with 0750 or 0640 fail.
  static mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  // Declared before ca_ and root_, whose initializers use it: members are initialized in the order
  // of their declaration.
  test::TempDir dir_;
  const test::TestPki pki_;
  const fs::path ca_ = dir_ / "master-ca.pem";
  // Only a path at first; SetUp does not make the folder, so LayOutInstance has to.
  const fs::path root_ = dir_ / "st1";
  InitRequest request_;
  InstanceOwner owner_;
};

// The folders and files the station reads, owned and moded so that the
// station trusts them, and a configuration the station reads back as given.
TEST_F(InstanceLayoutTest, LaysOutWhatTheStationTrusts) {
  const LayoutResult laid = LayOutInstance(root_.string(), request_, owner_);
  ASSERT_TRUE(laid.ok) << laid.error;
  // The empty name stands for the instance folder itself.
  for (const char* folder : {"", "bin", "cfg", "log", "recv", "send"}) {
    SCOPED_TRACE(folder);
    EXPECT_TRUE(fs::is_directory(root_ / folder));
    EXPECT_EQ(ModeOf(root_ / folder), kInstanceFolderMode);
  }
  EXPECT_TRUE(fs::is_empty(root_ / "bin"));
  EXPECT_EQ(ModeOf(root_ / "cfg" / "NOVAR.ini"), kInstanceFileMode);
  EXPECT_EQ(ModeOf(root_ / "ca.cer"), kInstanceFileMode);
  EXPECT_EQ(test::ReadFile(root_ / "ca.cer"), test::ReadFile(ca_));
  EXPECT_THAT(FindUntrustedPaths((root_ / "cfg" / "NOVAR.ini").string(), root_.string()), ::testing::IsEmpty());

  const std::string bytes = test::ReadFile(root_ / "cfg" / "NOVAR.ini");
  // The file holds the station number in GBK, where 小站4711 takes 8 bytes (two characters of two
  // bytes and four digits) against 10 in UTF-8. Keys after SendFilePath are left open.
  EXPECT_THAT(bytes, ::testing::StartsWith("[CONFIG]\r\nIPNu=" + *Utf8ToGbk("小站4711") +
                                           "\r\nIPaddr=10.1.2.3\r\nX25addr=10.9.8.7\r\nSendFilePath=../send/\r\n"));
  const ConfigReading read = ReadConfig(IniFile::FromBytes(bytes));
  EXPECT_THAT(read.notes, ::testing::IsEmpty());
  EXPECT_EQ(read.conf.station_no, "小站4711");
  EXPECT_EQ(read.conf.ground_address, "10.1.2.3");
  EXPECT_EQ(read.conf.satellite_address, "10.9.8.7");
  EXPECT_EQ(read.conf.protocol, 2);
  // Relative to ROOT/bin, so these two are the recv and send folders made above.
  EXPECT_EQ(read.conf.receive_folder, "../recv/");
  EXPECT_EQ(read.conf.send_folder, "../send/");
}

// Folders there already stay, with what they hold, and get the instance's
// mode; a configuration or CA file there already stops init before it
// changes anything.
TEST_F(InstanceLayoutTest, KeepsFoldersAndNeverReplacesAConfiguration) {
  // Makes root_ as well, so the run also covers an instance folder that is there already.
  fs::create_directories(root_ / "recv");
  test::WriteFile(root_ / "recv" / "kept.txt", "kept");
  ::chmod((root_ / "recv").c_str(), 0777);
  const LayoutResult laid = LayOutInstance(root_.string(), request_, owner_);
  ASSERT_TRUE(laid.ok) << laid.error;
  EXPECT_EQ(test::ReadFile(root_ / "recv" / "kept.txt"), "kept");
  EXPECT_EQ(ModeOf(root_ / "recv"), kInstanceFolderMode);

  for (const char* existing : {"cfg/NOVAR.ini", "ca.cer", "bin/ca.cer"}) {
    SCOPED_TRACE(existing);
    // Gives each case a root of its own (again/cfg/st, again/st and again/bin/st), so that the
    // file of one case cannot stop another.
    const fs::path root = dir_ / "again" / fs::path(existing).parent_path() / "st";
    fs::create_directories((root / existing).parent_path());
    test::WriteFile(root / existing, "[CONFIG]\r\nIPNu=1\r\n");
    ::chmod(root.c_str(), 0777);
    const LayoutResult refused = LayOutInstance(root.string(), request_, owner_);
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.error, HasSubstr((root / existing).string() + " is there already"));
    EXPECT_EQ(test::ReadFile(root / existing), "[CONFIG]\r\nIPNu=1\r\n");
    // The root's mode would be the first thing to change, from 0777 to 0750; that it is still 0777
    // shows that init stopped before that step.
    EXPECT_EQ(ModeOf(root), 0777u) << "nothing changed";
  }
}

// A link in the instance's place or a folder's leads init nowhere; a CA file
// that is no PEM certificate is refused before anything is made.
TEST_F(InstanceLayoutTest, RefusesLinksAndAWrongCaFile) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    const char* error;
  };
  // The first case puts its link where the instance would be, while the other two make the
  // instance folder and spoil one entry in it. Each names the piece of the error that tells its
  // refusal from the others.
  const std::vector<Case> cases = {
      {"the instance is a link", [&](const fs::path& r) { fs::create_directory_symlink(elsewhere, r); },
       "as a folder"},
      {"cfg is a link",
       [&](const fs::path& r) {
         fs::create_directories(r);
         fs::create_directory_symlink(elsewhere, r / "cfg");
       },
       "cfg is there already and is not a folder"},
      {"log is a file",
       [&](const fs::path& r) {
         fs::create_directories(r);
         test::WriteFile(r / "log", "");
       },
       "log is there already and is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dir_ / "planted" / c.name;
    // Makes the parent alone, because the first case needs the instance's own place free for its
    // link.
    fs::create_directories(root.parent_path());
    c.plant(root);
    const LayoutResult refused = LayOutInstance(root.string(), request_, owner_);
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.error, HasSubstr(c.error));
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was written through the link";
    // ca.cer is written after all folders are made, so a run that failed at a folder cannot have
    // reached it.
    EXPECT_FALSE(fs::exists(root / "ca.cer"));
  }

  test::WriteFile(dir_ / "not-pem", "garbage");
  request_.ca_file = (dir_ / "not-pem").string();
  const LayoutResult not_pem = LayOutInstance(root_.string(), request_, owner_);
  EXPECT_FALSE(not_pem.ok);
  EXPECT_THAT(not_pem.error, HasSubstr("holds no PEM certificate"));
  request_.ca_file = (dir_ / "missing").string();
  EXPECT_THAT(LayOutInstance(root_.string(), request_, owner_).error, HasSubstr("cannot read it"));
  // Both CA file errors come before the first mkdir, so not even the instance folder exists.
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(InstanceLayoutTest, OnlyRootGivesAnInstanceAway) {
  request_.user = "no-such-user-of-veltra";
  const OwnerLookup missing = InstanceOwnerFor(request_);
  EXPECT_FALSE(missing.ok);
  // Compares the whole text: the hint about the package and --user belongs to a request that names
  // no user.
  EXPECT_EQ(missing.error, "there is no user no-such-user-of-veltra");
  // The refusal below depends on not being root; the unknown user above has been checked either
  // way.
  if (::geteuid() == 0) GTEST_SKIP() << "root may give an instance to anybody";
  request_.user = "root";
  EXPECT_THAT(InstanceOwnerFor(request_).error, HasSubstr("only root can give an instance to another user"));
}

}  // namespace
}  // namespace veltra
