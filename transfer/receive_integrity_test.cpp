// A received file is confirmed only once it is whole, is the listed version
// and is on the disk: synced before PKT_FILE_DONE, never mixed with another
// version or another transfer's bytes, never longer than listed, never a
// name the settings refuse, always inside the receive folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transfer/receive_test_fixture.h"

namespace veltra::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ReceiveIntegrityTest : public ::testing::Test, public ReceiveStation {
 protected:
  size_t DonePackets() const { return sender_.OfType(PKT_FILE_DONE).size(); }
  std::string Folder() const { return recv_.string() + "/"; }
};

// ---- Durability ----

TEST_F(ReceiveIntegrityTest, PlainFileAndItsFolderAreSyncedBeforeTheConfirmation) {
  const Bytes file = RandomBytes(5000, 1);
  Dir({Entry("a.txt", 1, kAuto, 5000)});
  receiver_.RequestNextFile();
  const size_t before = sender_.sent.size();
  Serve(1, file, 0);

  ASSERT_EQ(DonePackets(), 1u);
  ASSERT_EQ(fs_.syncs.size(), 2u);
  EXPECT_EQ(fs_.syncs[0].what, "file " + Recv("a.txt").string());
  EXPECT_EQ(fs_.syncs[1].what, "folder " + Folder());
  for (const auto& sync : fs_.syncs) EXPECT_EQ(sync.sent_before, before) << sync.what << " after the confirmation";
  EXPECT_EQ(MTime(Recv("a.txt")), kListedDate);
}

TEST_F(ReceiveIntegrityTest, UnpackedFileIsSyncedBeforeTheConfirmation) {
  const Bytes plain = TextBytes(30000);
  const Bytes gzip = GzipBytes(plain, dir_ / "scratch.gz");
  Dir({Entry("g.txt", 1, kAutoGzip, static_cast<uint32_t>(plain.size()), static_cast<uint32_t>(gzip.size()))});
  receiver_.RequestNextFile();
  const size_t before = sender_.sent.size();
  Serve(1, gzip, 0);

  ASSERT_EQ(DonePackets(), 1u);
  std::vector<std::string> synced;
  for (const auto& sync : fs_.syncs) {
    synced.push_back(sync.what);
    EXPECT_EQ(sync.sent_before, before) << sync.what << " after the confirmation";
  }
  // Unpacked into the station's own copy, which takes the file's name whole.
  EXPECT_THAT(synced, ElementsAre("file " + GzipCopy("g.txt").string(), "file " + Recv(".g.txt.part").string(),
                                  "rename " + Recv("g.txt").string(), "folder " + Folder()));
  EXPECT_EQ(test::ReadFile(Recv("g.txt")), test::AsText(plain));
  EXPECT_EQ(test::MTime(Recv("g.txt")), kListedDate);
}

// A file the disk did not take is not confirmed, and is fetched again.
TEST_F(ReceiveIntegrityTest, FailedSyncIsNotConfirmedAndFetchedAgain) {
  for (const FileFlags flags : {kAuto, kAutoGzip}) {
    SCOPED_TRACE(flags == kAuto ? "plain" : "gzip");
    ReceiveStation s;
    const Bytes plain = TextBytes(9000);
    const Bytes wire = flags == kAuto ? plain : GzipBytes(plain, s.dir_ / "scratch.gz");
    s.Dir({Entry("s.txt", 1, flags, 9000, static_cast<uint32_t>(wire.size()))});
    s.receiver_.RequestNextFile();
    s.fs_.fail_sync = true;
    s.Serve(1, wire, 0);
    EXPECT_THAT(s.sender_.OfType(PKT_FILE_DONE), IsEmpty());
    EXPECT_EQ(s.StatusOf(1), FileStatus::Need);
    EXPECT_FALSE(std::filesystem::exists(s.Recv("s.txt")));

    s.fs_.fail_sync = false;
    s.clock_.Advance(kDiskFailureHoldSeconds * 1000);  // the disk's hold, and the file's pause, are over
    s.receiver_.RequestNextFile();
    ASSERT_EQ(s.sender_.OfType(PKT_FILE_REQUEST).size(), 2u);
    EXPECT_EQ(s.LastRequest()->offset, 0u);
    s.Serve(1, wire, 0);
    EXPECT_EQ(s.sender_.OfType(PKT_FILE_DONE).size(), 1u);
    EXPECT_EQ(ReadFile(s.Recv("s.txt")), AsText(plain));
  }
}

// The gzip copy of a file whose folder entry did not reach the disk is
// whole: the next pass unpacks it again and confirms it, asking the master
// for nothing (from its end, a master may well send nothing at all).
TEST_F(ReceiveIntegrityTest, WholeGzipCopyLeftByAFailedDeliveryIsUnpackedAgainNotFetched) {
  const Bytes plain = test::TextBytes(20000);
  const Bytes gzip = test::GzipBytes(plain, dir_ / "scratch.gz");
  Dir({Entry("w.txt", 1, kAutoGzip, static_cast<uint32_t>(plain.size()), static_cast<uint32_t>(gzip.size()))});
  receiver_.RequestNextFile();
  fs_.fail_folder_sync = true;
  Serve(1, gzip, 0);
  EXPECT_THAT(sender_.OfType(PKT_FILE_DONE), IsEmpty());
  EXPECT_EQ(StatusOf(1), FileStatus::Need);
  EXPECT_EQ(std::filesystem::file_size(GzipCopy("w.txt")), gzip.size());

  fs_.fail_folder_sync = false;
  clock_.AdvanceMicros(kFirstRetryPauseSeconds * 1'000'000);  // the failed delivery's pause
  receiver_.RequestNextFile();
  EXPECT_EQ(sender_.OfType(PKT_FILE_REQUEST).size(), 1u) << "asked for once only";
  EXPECT_EQ(sender_.OfType(PKT_FILE_DONE).size(), 1u);
  EXPECT_EQ(StatusOf(1), FileStatus::Received);
  EXPECT_EQ(test::ReadFile(Recv("w.txt")), test::AsText(plain));
  EXPECT_FALSE(std::filesystem::exists(GzipCopy("w.txt")));
}

// ---- A new listing during a receive ----

TEST_F(ReceiveIntegrityTest, NewListingDuringTheReceiveFetchesTheNewVersionWhole) {
  const Bytes old_version = Bytes(6000, 'o');
  const Bytes new_version = Bytes(7000, 'n');
  Dir({Entry("v.txt", 1, kAuto, 6000)});
  receiver_.RequestNextFile();
  Begin(1);
  Data(1, 0, std::span<const uint8_t>(old_version).first(2000));

  Dir({Entry("v.txt", 1, kAuto, 7000, 0, kListedDate + 60)});
  EXPECT_THAT(NewMessages(), Contains("主站列出了文件v.txt的新版本，停止接收旧版本，稍后重新接收!"));
  // The rest of the old version, still on its way, is dropped.
  Data(1, 2000, std::span<const uint8_t>(old_version).subspan(2000, 2000));
  Data(1, 4000, std::span<const uint8_t>(old_version).subspan(4000));
  EXPECT_THAT(sender_.OfType(PKT_FILE_DONE), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(Recv("v.txt")));

  receiver_.RequestNextFile();
  ASSERT_TRUE(LastRequest());
  EXPECT_EQ(LastRequest()->offset, 0u);
  Serve(1, new_version, 0);
  EXPECT_EQ(StatusOf(1), FileStatus::Received);
  EXPECT_EQ(ReadFile(Recv("v.txt")), AsText(new_version));
  EXPECT_EQ(MTime(Recv("v.txt")), kListedDate + 60);
}

// A request sent for the old version asked for an offset into it: the
// master's answer, from that offset of the new version, is never appended.
TEST_F(ReceiveIntegrityTest, NewListingWhileRequestedNeverResumesTheOldCopy) {
  const Bytes new_version = RandomBytes(5000, 9);
  WriteFile(Recv("r.txt"), std::string(3000, 'o'));
  SetFileTime(Recv("r.txt"), kListedDate);
  Dir({Entry("r.txt", 1, kAuto, 5000)});
  receiver_.RequestNextFile();
  ASSERT_EQ(LastRequest()->offset, 3000u);

  Dir({Entry("r.txt", 1, kAuto, 5000, 0, kListedDate - 3600)});  // an older date: the old copy looks newer
  Serve(1, new_version, 3000);  // the answer to the first request
  for (int pass = 0; pass < 3 && StatusOf(1) != FileStatus::Received; ++pass) {
    clock_.Advance(kLongestRetryPauseSeconds * 1000);  // past any pause after a failure
    receiver_.RequestNextFile();
    Serve(1, new_version, LastRequest()->offset);
  }
  EXPECT_EQ(StatusOf(1), FileStatus::Received);
  EXPECT_EQ(ReadFile(Recv("r.txt")), AsText(new_version));
}

// ---- Data beyond the listing ----

TEST_F(ReceiveIntegrityTest, DataBeyondTheListedSizeAreRefused) {
  for (const FileFlags flags : {kAuto, kAutoGzip}) {
    SCOPED_TRACE(flags == kAuto ? "plain" : "gzip");
    ReceiveStation s;
    const Bytes wire = RandomBytes(4096 + 100, 3);
    s.Dir({Entry("big.txt", 1, flags, 4096, flags == kAuto ? 0 : 4096)});
    s.receiver_.RequestNextFile();
    s.Serve(1, wire, 0, 4000);
    EXPECT_THAT(s.Messages(), Contains("主站发来的文件big.txt数据超出列出的大小4096字节，接收失败，稍后重新接收!"));
    EXPECT_THAT(s.sender_.OfType(PKT_FILE_DONE), IsEmpty());
    EXPECT_EQ(s.StatusOf(1), FileStatus::Need);
    EXPECT_FALSE(std::filesystem::exists(s.Recv("big.txt")));
    EXPECT_FALSE(std::filesystem::exists(s.Recv("big.txt.gz")));
    s.clock_.Advance(kFirstRetryPauseSeconds * 1000);
    s.receiver_.RequestNextFile();
    ASSERT_EQ(s.sender_.OfType(PKT_FILE_REQUEST).size(), 2u);
    EXPECT_EQ(s.LastRequest()->offset, 0u);
  }
}

struct GzipFault {
  const char* label;
  uint32_t listed_plain;  // 0: the real size
  size_t cut;             // bytes cut off the end of the gzip stream
  const char* message;
};

void PrintTo(const GzipFault& fault, std::ostream* out) { *out << fault.label; }

class GzipFaultTest : public ::testing::TestWithParam<GzipFault> {};

// Bad gzip data are a failed transfer: not confirmed, no file under the
// final name or as a partial copy, fetched again from the start.
TEST_P(GzipFaultTest, BadStreamIsNotConfirmedAndFetchedAgain) {
  const GzipFault& fault = GetParam();
  ReceiveStation s;
  const Bytes plain = RandomBytes(200000, 5);
  Bytes gzip = GzipBytes(plain, s.dir_ / "scratch.gz");
  gzip.resize(gzip.size() - fault.cut);
  const uint32_t listed = fault.listed_plain != 0 ? fault.listed_plain : static_cast<uint32_t>(plain.size());
  s.Dir({Entry("z.txt", 1, kAutoGzip, listed, static_cast<uint32_t>(gzip.size()), kListedDate, FA_OPEN)});
  s.receiver_.RequestNextFile();
  s.Serve(1, gzip, 0);

  const std::string gz = s.GzipCopy("z.txt").string();
  EXPECT_THAT(s.Messages(), Contains("压缩文件'" + gz + fault.message));
  EXPECT_THAT(s.Messages(), Contains("文件z.txt解压失败!"));
  EXPECT_THAT(s.sender_.OfType(PKT_FILE_DONE), IsEmpty());
  EXPECT_EQ(s.StatusOf(1), FileStatus::Need);
  EXPECT_FALSE(std::filesystem::exists(s.Recv("z.txt")));
  EXPECT_FALSE(std::filesystem::exists(gz));
  EXPECT_THAT(s.host_.opened_files, IsEmpty());
  s.clock_.Advance(kFirstRetryPauseSeconds * 1000);
  s.receiver_.RequestNextFile();
  ASSERT_TRUE(s.LastRequest());
  EXPECT_EQ(s.sender_.OfType(PKT_FILE_REQUEST).size(), 2u);
  EXPECT_EQ(s.LastRequest()->offset, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, GzipFaultTest,
    ::testing::Values(GzipFault{"cut_short", 0, 100, "'不完整(数据提前结束)，解压失败!"},
                      GzipFault{"trailer_missing", 0, 8, "'不完整(数据提前结束)，解压失败!"},
                      GzipFault{"unpacks_beyond_listed", 4096, 0, "'解压后超过列出的大小4096字节，已停止解压!"},
                      GzipFault{"unpacks_short_of_listed", 300000, 0,
                                "'解压后为200000字节，与列出的大小300000字节不符!"}),
    [](const ::testing::TestParamInfo<GzipFault>& p) { return std::string(p.param.label); });

// The unpacking stops at the listed size: a small listing never fills the
// disk, however far the stream would unpack.
TEST_F(ReceiveIntegrityTest, GzipBombStopsAtTheListedSize) {
  const Bytes plain(64 << 20, 0);
  const Bytes gzip = GzipBytes(plain, dir_ / "scratch.gz");
  Dir({Entry("bomb.txt", 1, kAutoGzip, 4096, static_cast<uint32_t>(gzip.size()))});
  receiver_.RequestNextFile();
  Serve(1, gzip, 0, 4000);
  EXPECT_GT(fs_.writes, 0);
  EXPECT_LE(fs_.writes, static_cast<int>(gzip.size() / 4000) + 2) << "unpacked writes went on past the listed size";
  EXPECT_FALSE(std::filesystem::exists(Recv("bomb.txt")));
  EXPECT_THAT(sender_.OfType(PKT_FILE_DONE), IsEmpty());
}

// ---- Refused names ----

TEST_F(ReceiveIntegrityTest, RefusedFilePushedUnaskedIsNeverWrittenOrConfirmed) {
  conf_.refused_ids = {"SECRET"};
  conf_.refused_count = 1;
  const Bytes plain = TextBytes(3000);
  const Bytes gzip = GzipBytes(plain, dir_ / "scratch.gz");
  WriteFile(Recv("secret_old.txt"), "local copy");
  SetFileTime(Recv("secret_old.txt"), kListedDate);
  Dir({Entry("secret.txt", 1, kAuto, 3000), Entry("secret_old.txt", 2, kAuto, 3000),
       Entry("secret.dbf", 3, kAutoGzip, 3000, static_cast<uint32_t>(gzip.size())),
       Entry("open.txt", 4, FileFlags{}, 3000)});
  // Listed again with a new date: still refused.
  Dir({Entry("secret.txt", 1, kAuto, 3000, 0, kListedDate + 100)});
  NewMessages();

  Serve(1, plain, 0);
  Serve(2, plain, 0);
  Serve(3, gzip, 0);
  EXPECT_THAT(NewMessages(), ElementsAre("文件secret.txt已设置为拒绝接收，丢弃主站发来的该文件!",
                                         "文件secret_old.txt已设置为拒绝接收，丢弃主站发来的该文件!",
                                         "文件secret.dbf已设置为拒绝接收，丢弃主站发来的该文件!"));
  EXPECT_FALSE(std::filesystem::exists(Recv("secret.txt")));
  EXPECT_EQ(ReadFile(Recv("secret_old.txt")), "local copy");
  EXPECT_FALSE(std::filesystem::exists(Recv("secret.dbf")));
  EXPECT_FALSE(std::filesystem::exists(Recv("secret.dbf.gz")));
  EXPECT_THAT(sender_.OfType(PKT_FILE_DONE), IsEmpty());
  for (const uint16_t id : {uint16_t{1}, uint16_t{2}, uint16_t{3}}) EXPECT_EQ(StatusOf(id), FileStatus::Refused);
  receiver_.RequestNextFile();
  EXPECT_THAT(sender_.OfType(PKT_FILE_REQUEST), IsEmpty());

  // An unasked begin for a listed file that is not refused is taken.
  Serve(4, plain, 0);
  EXPECT_EQ(StatusOf(4), FileStatus::Received);
  EXPECT_EQ(DonePackets(), 1u);
}

// ---- The receive folder's final slash ----

TEST_F(ReceiveIntegrityTest, ReceiveFolderWithoutFinalSlashIsStillAFolder) {
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    ReceiveStation s;
    s.conf_.receive_folder = s.recv_.string();  // no final '/'
    const Bytes plain = TextBytes(5000);
    const Bytes wire = gzip ? GzipBytes(plain, s.dir_ / "scratch.gz") : plain;
    s.Dir({Entry("f.txt", 1, gzip ? kAutoGzip : kAuto, 5000, static_cast<uint32_t>(wire.size()))});
    s.receiver_.RequestNextFile();
    s.Serve(1, wire, 0);
    EXPECT_EQ(ReadFile(s.Recv("f.txt")), AsText(plain));
    EXPECT_FALSE(std::filesystem::exists(s.dir_ / "recvf.txt"));
    EXPECT_FALSE(std::filesystem::exists(s.dir_ / "recvf.txt.gz"));
    EXPECT_EQ(s.fs_.syncs.back().what, "folder " + s.recv_.string() + "/");
  }
}

}  // namespace
}  // namespace veltra::test
