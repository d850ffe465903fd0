// Atomic delivery: a download is written under its temporary copy and takes
// its name in one rename once whole, synced and (gzip) unpacked; the final
// file and the temporary copy decide together what is fetched; the copies are
// never followed out of the folder, never taken from the master's listing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "transfer/file_names.h"
#include "transfer/receive_test_fixture.h"

namespace veltra::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
constexpr int32_t D = kListedDate;

TEST(TempCopyNameTest, HiddenPerTransferAndReserved) {
  EXPECT_EQ(TempCopyName("a.txt", false), ".a.txt.part");
  EXPECT_EQ(TempCopyName("a.txt", true), ".a.txt.gz.part");
  EXPECT_TRUE(IsTempCopyName(TempCopyName("报表.dbf", false)));
  EXPECT_TRUE(IsTempCopyName(TempCopyName("报表.dbf", true)));
  EXPECT_TRUE(IsTempCopyName(".X.PART"));
  for (const char* name : {"a.part", ".part", ".a.part.txt", ".profile", "a.txt"}) {
    EXPECT_FALSE(IsTempCopyName(name)) << name;
  }
}

FileInfo File(int64_t mtime, int64_t size) {
  FileInfo info;
  info.mtime = mtime;
  info.size = size;
  info.is_regular = true;
  return info;
}

FileInfo Link() {
  FileInfo info = File(D, 100);
  info.is_regular = false;
  return info;
}

FileInfo HardLinked() {
  FileInfo info = File(D, 100);
  info.links = 2;
  return info;
}

TEST(PlanAtomicCopyTest, FinalAndTemporaryCopyDecideTogether) {
  const std::optional<FileInfo> none;
  struct Case {
    const char* what;
    std::optional<FileInfo> final_copy, temp;
    AtomicCopyPlan plan;
  } cases[] = {
      {"nothing", none, none, {LocalCopy::ResumeFrom(0), false, false}},
      {"temp at the date resumes", none, File(D, 500), {LocalCopy::ResumeFrom(500), false, false}},
      {"temp of a begin without data", none, File(D + 6, 0), {LocalCopy::ResumeFrom(0), false, false}},
      {"temp older: replaced", none, File(D - 100, 500), {LocalCopy::ResumeFrom(0), false, true}},
      {"temp a second off: replaced", none, File(D + 1, 500), {LocalCopy::ResumeFrom(0), false, true}},
      {"temp newer: replaced, never blocks", none, File(D + 100, 500), {LocalCopy::ResumeFrom(0), false, true}},
      {"a link at the temp name", none, Link(), {LocalCopy::ResumeFrom(0), false, true}},
      {"a hard link at the temp name", none, HardLinked(), {LocalCopy::ResumeFrom(0), false, true}},
      {"partial final at the date stays", File(D, 10), File(D, 500), {LocalCopy::ResumeFrom(500), false, false}},
      {"final of a begin stays", File(D + 6, 0), none, {LocalCopy::ResumeFrom(0), false, false}},
      {"final newer: not fetched", File(D + 100, 10), File(D, 500), {LocalCopy::Newer(), false, false}},
      {"final 3 s newer: not fetched", File(D + 3, 10), none, {LocalCopy::Newer(), false, false}},
      {"final 2 s newer: replaced", File(D + 2, 10), File(D, 500), {LocalCopy::ResumeFrom(500), true, false}},
      {"final older: replaced", File(D - 100, 10), File(D, 500), {LocalCopy::ResumeFrom(500), true, false}},
      {"final and temp older", File(D - 100, 10), File(D - 100, 500), {LocalCopy::ResumeFrom(0), true, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(PlanAtomicCopy(c.final_copy, c.temp, D), c.plan) << c.what;
}

class AtomicDeliveryTest : public ::testing::Test, public ReceiveStation {
 protected:
  AtomicDeliveryTest() { conf_.atomic_delivery = true; }
  std::string Folder() const { return recv_.string() + "/"; }
  std::filesystem::path Temp(std::string_view name, bool gzip = false) const {
    return Recv(TempCopyName(name, gzip));
  }
  size_t DonePackets() const { return sender_.OfType(PKT_FILE_DONE).size(); }
  // Lists a text file of plain_size bytes as a gzip transfer; its bytes, and
  // the gzip bytes the master sends.
  std::pair<Bytes, Bytes> ListGzipText(const char* name, uint16_t id, uint32_t plain_size) {
    Bytes plain = TextBytes(plain_size);
    Bytes gzip = GzipBytes(plain, dir_ / "scratch.gz");
    Dir({Entry(name, id, kAutoGzip, plain_size, static_cast<uint32_t>(gzip.size()))});
    return {std::move(plain), std::move(gzip)};
  }
  void Stamp(const std::filesystem::path& path, int64_t seconds) {
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  // The names in the receive folder.
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(recv_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(AtomicDeliveryTest, FinalNameAppearsOnlyWhenWholeSyncedAndBeforeTheConfirmation) {
  const Bytes file = RandomBytes(5000, 3);
  Dir({Entry("a.txt", 4, kAuto, 5000)});
  receiver_.RequestNextFile();
  ASSERT_EQ(LastRequest()->offset, 0u);
  Begin(4);
  Data(4, 0, std::span<const uint8_t>(file).first(3000));
  EXPECT_THAT(FolderNames(), ElementsAre(".a.txt.part"));
  EXPECT_EQ(MTime(Temp("a.txt")), kListedDate);
  const size_t before = sender_.sent.size();
  Data(4, 3000, std::span<const uint8_t>(file).subspan(3000));

  EXPECT_THAT(FolderNames(), ElementsAre("a.txt"));
  EXPECT_EQ(ReadFile(Recv("a.txt")), AsText(file));
  EXPECT_EQ(MTime(Recv("a.txt")), kListedDate);
  ASSERT_EQ(DonePackets(), 1u);
  std::vector<std::string> steps;
  for (const auto& sync : fs_.syncs) {
    steps.push_back(sync.what);
    EXPECT_EQ(sync.sent_before, before) << sync.what << " after the confirmation";
  }
  EXPECT_THAT(steps, ElementsAre(std::string("file ") + Temp("a.txt").string(),
                                 std::string("rename ") + Recv("a.txt").string(), std::string("folder ") + Folder()));
  EXPECT_EQ(StatusOf(4), FileStatus::Received);
  EXPECT_THAT(display_.received, ElementsAre("a.txt"));
  // The operator's lines are those of a delivery without the switch.
  EXPECT_THAT(Messages(), ElementsAre("开始接收文件 a.txt !", "文件a.txt接收完毕!"));
}

TEST_F(AtomicDeliveryTest, GzipIsUnpackedAndCheckedBeforeTheRename) {
  const auto [plain, gzip] = ListGzipText("g.txt", 2, 30000);
  const auto gzip_size = static_cast<uint32_t>(gzip.size());
  receiver_.RequestNextFile();
  Begin(2);
  Data(2, 0, std::span<const uint8_t>(gzip).first(100));
  EXPECT_THAT(FolderNames(), ElementsAre(".g.txt.gz.part"));
  Data(2, 100, std::span<const uint8_t>(gzip).subspan(100));
  EXPECT_THAT(FolderNames(), ElementsAre("g.txt"));
  EXPECT_EQ(ReadFile(Recv("g.txt")), AsText(plain));
  EXPECT_EQ(MTime(Recv("g.txt")), kListedDate);
  EXPECT_EQ(DonePackets(), 1u);

  // Listed with a plain size its bytes do not unpack to: no file takes the name.
  ReceiveStation s;
  s.conf_.atomic_delivery = true;
  s.Dir({Entry("h.txt", 3, kAutoGzip, 29999, gzip_size)});
  s.receiver_.RequestNextFile();
  s.Serve(3, gzip, 0);
  EXPECT_FALSE(std::filesystem::exists(s.Recv("h.txt")));
  EXPECT_TRUE(std::filesystem::is_empty(s.recv_));
  EXPECT_THAT(s.sender_.OfType(PKT_FILE_DONE), IsEmpty());
}

// After a disconnect (a new connection's listing) and after a restart alike,
// the temporary copy is resumed from its length.
TEST_F(AtomicDeliveryTest, TemporaryCopyIsResumedOnTheNextConnection) {
  const Bytes file = RandomBytes(8000, 5);
  Dir({Entry("r.dat", 9, kAuto, 8000)});
  receiver_.RequestNextFile();
  Begin(9);
  Data(9, 0, std::span<const uint8_t>(file).first(3000));
  transfers_.ResetTransfers();  // the link went down
  EXPECT_EQ(MTime(Temp("r.dat")), kListedDate);

  Dir({Entry("r.dat", 9, kAuto, 8000)});
  receiver_.RequestNextFile();
  ASSERT_EQ(LastRequest()->offset, 3000u);
  Serve(9, file, 3000);
  EXPECT_EQ(ReadFile(Recv("r.dat")), AsText(file));
  EXPECT_THAT(FolderNames(), ElementsAre("r.dat"));
  EXPECT_EQ(DonePackets(), 1u);
}

// A master that restarts may number its files afresh: the copy begun under
// the old id is resumed under the new one, and nothing is left behind.
TEST_F(AtomicDeliveryTest, TemporaryCopyIsResumedWhenTheMasterRenumbersTheFile) {
  const Bytes file = RandomBytes(8000, 6);
  Dir({Entry("n.dat", 501, kAuto, 8000)});
  receiver_.RequestNextFile();
  Begin(501);
  Data(501, 0, std::span<const uint8_t>(file).first(2500));
  transfers_.ResetTransfers();

  Dir({Entry("n.dat", 37, kAuto, 8000)});
  receiver_.RequestNextFile();
  ASSERT_EQ(LastRequest()->id, 37u);
  ASSERT_EQ(LastRequest()->offset, 2500u);
  Serve(37, file, 2500);
  EXPECT_EQ(ReadFile(Recv("n.dat")), AsText(file));
  EXPECT_THAT(FolderNames(), ElementsAre("n.dat"));
}

// A whole final file decides first: nothing is fetched and its leftovers go.
// A final file that is not whole is never resumed: the temporary copy is,
// and the rename replaces the final file.
TEST_F(AtomicDeliveryTest, WholeFinalFileDecidesFirstThenTheTemporaryCopy) {
  WriteFile(Recv("w.txt"), std::string(400, 'w'));
  Stamp(Recv("w.txt"), D);
  WriteFile(Temp("w.txt"), std::string(100, 'x'));
  Stamp(Temp("w.txt"), D);
  WriteFile(Recv("p.txt"), std::string(50, 'o'));  // a partial copy left under its name
  Stamp(Recv("p.txt"), D);
  const Bytes p = RandomBytes(600, 8);
  WriteFile(Temp("p.txt"), AsText(p).substr(0, 200));
  Stamp(Temp("p.txt"), D);

  Dir({Entry("w.txt", 1, kAuto, 400), Entry("p.txt", 2, kAuto, 600)});
  EXPECT_EQ(StatusOf(1), FileStatus::Received);
  EXPECT_FALSE(std::filesystem::exists(Temp("w.txt")));
  receiver_.RequestNextFile();
  ASSERT_EQ(LastRequest()->id, 2);
  EXPECT_EQ(LastRequest()->offset, 200u);
  Begin(2);
  EXPECT_EQ(ReadFile(Recv("p.txt")), std::string(50, 'o'));  // untouched until the rename
  for (uint32_t at = 200; at < 600; at += 100) Data(2, at, std::span<const uint8_t>(p).subspan(at, 100));
  EXPECT_EQ(ReadFile(Recv("p.txt")), AsText(p));
  EXPECT_THAT(FolderNames(), ElementsAre("p.txt", "w.txt"));
}

TEST_F(AtomicDeliveryTest, NewerFinalFileIsLeftAloneAndAnOlderOneReplaced) {
  WriteFile(Recv("n.txt"), "mine");
  Stamp(Recv("n.txt"), D + 5);
  Dir({Entry("n.txt", 1, kAuto, 400)});
  receiver_.RequestNextFile();
  EXPECT_FALSE(LastRequest());
  EXPECT_EQ(ReadFile(Recv("n.txt")), "mine");

  ReceiveStation s;
  s.conf_.atomic_delivery = true;
  WriteFile(s.Recv("o.txt"), "old");
  s.Dir({Entry("o.txt", 1, kAuto, 4)});  // the old copy's time is far from the date: it goes
  EXPECT_FALSE(std::filesystem::exists(s.Recv("o.txt")));
  s.receiver_.RequestNextFile();
  EXPECT_EQ(s.LastRequest()->offset, 0u);
}

TEST_F(AtomicDeliveryTest, FailedRenameIsAFailedReceiveTriedAgainOnTheNextConnection) {
  const Bytes file = RandomBytes(3000, 6);
  Dir({Entry("f.txt", 5, kAuto, 3000)});
  receiver_.RequestNextFile();
  fs_.rename_error = EACCES;
  Serve(5, file, 0);

  EXPECT_THAT(NewMessages(), Contains(std::string("文件f.txt接收失败：临时文件") + Temp("f.txt").string() + "不能改名为" +
                                      Recv("f.txt").string() + "，错误码 " + std::to_string(EACCES)));
  EXPECT_THAT(sender_.OfType(PKT_FILE_DONE), IsEmpty());
  EXPECT_EQ(StatusOf(5), FileStatus::Need);
  EXPECT_THAT(display_.received, IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(Recv("f.txt")));
  EXPECT_EQ(ReadFile(Temp("f.txt")), AsText(file));
  const size_t requests = sender_.OfType(PKT_FILE_REQUEST).size();
  receiver_.RequestNextFile();  // not again on this connection: it would fail the same way
  EXPECT_EQ(sender_.OfType(PKT_FILE_REQUEST).size(), requests);

  fs_.rename_error = 0;
  transfers_.ResetTransfers();
  Dir({Entry("f.txt", 5, kAuto, 3000)});
  receiver_.RequestNextFile();
  ASSERT_EQ(LastRequest()->offset, 3000u);  // nothing fetched again but the empty last chunk
  Begin(5);
  Data(5, 3000, {});
  EXPECT_EQ(ReadFile(Recv("f.txt")), AsText(file));
  EXPECT_EQ(DonePackets(), 1u);
}

TEST_F(AtomicDeliveryTest, FailedRenameOfAnUnpackedFileKeepsTheGzipCopy) {
  const auto [plain, gzip] = ListGzipText("z.txt", 3, 9000);
  const auto gzip_size = static_cast<uint32_t>(gzip.size());
  receiver_.RequestNextFile();
  fs_.rename_error = EROFS;
  Serve(3, gzip, 0);
  EXPECT_THAT(FolderNames(), ElementsAre(".z.txt.gz.part"));
  EXPECT_THAT(sender_.OfType(PKT_FILE_DONE), IsEmpty());

  // The next connection's listing unpacks the whole copy without a request.
  fs_.rename_error = 0;
  transfers_.ResetTransfers();
  const size_t requests = sender_.OfType(PKT_FILE_REQUEST).size();
  Dir({Entry("z.txt", 3, kAutoGzip, 9000, gzip_size)});
  EXPECT_EQ(StatusOf(3), FileStatus::Received);
  EXPECT_THAT(FolderNames(), ElementsAre("z.txt"));
  EXPECT_EQ(ReadFile(Recv("z.txt")), AsText(plain));
  receiver_.RequestNextFile();
  EXPECT_EQ(sender_.OfType(PKT_FILE_REQUEST).size(), requests);
}

// Something planted under the temporary name is removed, never written
// through: the file it points to stays as it was.
TEST_F(AtomicDeliveryTest, LinkPlantedUnderTheTemporaryNameIsNotFollowed) {
  const std::filesystem::path outside = dir_ / "outside.txt";
  WriteFile(outside, "keep me");
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    ReceiveStation s;
    s.conf_.atomic_delivery = true;
    const std::filesystem::path temp = s.Recv(TempCopyName("l.txt", gzip));
    std::filesystem::create_symlink(outside, temp);
    Stamp(temp, D);
    const Bytes plain = TextBytes(2000);
    const Bytes wire = gzip ? GzipBytes(plain, s.dir_ / "scratch.gz") : plain;
    s.Dir({Entry("l.txt", 1, gzip ? kAutoGzip : kAuto, 2000, static_cast<uint32_t>(wire.size()))});
    s.receiver_.RequestNextFile();
    ASSERT_TRUE(s.LastRequest());
    EXPECT_EQ(s.LastRequest()->offset, 0u);
    s.Serve(1, wire, 0);
    EXPECT_EQ(ReadFile(outside), "keep me");
    EXPECT_EQ(ReadFile(s.Recv("l.txt")), AsText(plain));
    EXPECT_FALSE(std::filesystem::is_symlink(s.Recv("l.txt")));
  }
}

// A link that appears under the name after the decision still fails the
// open instead of being written through.
TEST_F(AtomicDeliveryTest, LinkAtTheTemporaryNameFailsTheOpen) {
  const std::filesystem::path outside = dir_ / "outside.txt";
  WriteFile(outside, "keep me");
  Dir({Entry("k.txt", 1, kAuto, 100)});
  receiver_.RequestNextFile();
  std::filesystem::create_symlink(outside, Temp("k.txt"));
  Begin(1);
  EXPECT_THAT(NewMessages(),
              Contains("文件k.txt的本地路径" + Temp("k.txt").string() + "不是普通文件(链接、管道或设备)，不接收该文件!"));
  EXPECT_EQ(StatusOf(1), FileStatus::Need);
  Data(1, 0, RandomBytes(100, 1));
  EXPECT_EQ(ReadFile(outside), "keep me");
}

TEST_F(AtomicDeliveryTest, ListedNameOfTheTemporaryCopiesFormIsRefused) {
  Dir({Entry(".a.txt.7.part", 1, kAuto, 10), Entry(".profile", 2, kAuto, 10)});
  EXPECT_FALSE(StatusOf(1));
  EXPECT_EQ(StatusOf(2), FileStatus::Need);
  EXPECT_THAT(Messages(), Contains("主站列出的文件名'.a.txt.7.part'与小站接收用的临时文件名冲突，拒绝接收!"));

  // Without the switch too: every gzip transfer goes through such a name.
  test::ReceiveStation off;
  off.Dir({Entry(".a.txt.7.part", 1, kAuto, 10)});
  EXPECT_FALSE(off.StatusOf(1));
}

// A new version listed while the old one is received ends it, and its
// temporary copy goes with it.
TEST_F(AtomicDeliveryTest, NewVersionDropsTheOldVersionsTemporaryCopy) {
  Dir({Entry("v.txt", 1, kAuto, 4000)});
  receiver_.RequestNextFile();
  Begin(1);
  Data(1, 0, RandomBytes(1000, 2));
  Dir({Entry("v.txt", 1, kAuto, 5000, 0, D + 3600)});
  EXPECT_TRUE(std::filesystem::is_empty(recv_));
  receiver_.RequestNextFile();
  EXPECT_EQ(LastRequest()->offset, 0u);
}

}  // namespace
}  // namespace veltra::test
