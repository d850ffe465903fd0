#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "text/gbk_text.h"
#include "transfer/receive_test_fixture.h"

namespace veltra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::Bytes;
using test::Entry;
using test::kListedDate;

class DirMergeTest : public test::ReceiveFixture {};

// What lies in the receive folder before the directory arrives, and what the
// merge makes of it.
struct FolderCase {
  const char* label;
  std::optional<int> plain_age;  // time of data.txt - listed date, seconds
  size_t plain_size;
  std::optional<int> gzip_age;  // time of data.gz - listed date
  int gzip_size_delta;           // size of data.gz - listed gzip_size (complete copies: 0)
  FileFlags flags;
  FileStatus status;
  bool auto_after;
  bool plain_kept;
  bool gzip_kept;
  const char* message;
};

// The size the entry lists; plain_size in a case is what lies on disk and may differ.
constexpr size_t kPlainSize = 5000;

class FolderStateTest : public DirMergeTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderStateTest, SettlesTheStatusFromTheReceiveFolder) {
  const FolderCase& c = GetParam();
  const Bytes plain = test::TextBytes(kPlainSize);
  const Bytes gzip = test::GzipBytes(plain, dir_ / "scratch.gz");
  const auto gzip_size = static_cast<uint32_t>(gzip.size());
  if (c.plain_age) {
    test::WriteFile(Recv("data.txt"), std::string(c.plain_size, 'x'));
    test::SetFileTime(Recv("data.txt"), kListedDate + *c.plain_age);
  }
  if (c.gzip_age) {
    Bytes copy = gzip;
    copy.resize(static_cast<size_t>(static_cast<int>(copy.size()) + c.gzip_size_delta), 0);
    test::WriteFile(GzipCopy("data.txt"), test::AsText(copy));
    test::SetFileTime(GzipCopy("data.txt"), kListedDate + *c.gzip_age);
  }

  Dir({Entry("data.txt", 7, c.flags, kPlainSize, c.flags.Has(FF_GZIP) ? gzip_size : 0)});

  ASSERT_NE(Record(7), nullptr);
  EXPECT_EQ(Record(7)->status, c.status);
  EXPECT_EQ(Record(7)->flags.Has(FF_AUTO), c.auto_after);
  EXPECT_EQ(std::filesystem::exists(Recv("data.txt")), c.plain_kept);
  EXPECT_EQ(std::filesystem::exists(GzipCopy("data.txt")), c.gzip_kept);
  if (c.status == FileStatus::Received) {
    EXPECT_THAT(display_.received, ElementsAre("data.txt"));
  } else {
    EXPECT_THAT(display_.received, IsEmpty());
  }
  if (c.message != nullptr) {
    EXPECT_THAT(Messages(), ::testing::Contains(c.message));
  }
  // Only a gzip copy unpacked now is confirmed: the master never sent it on
  // this connection, but a run that ended while it unpacked never told it.
  const bool plain_whole = c.plain_age && std::abs(*c.plain_age) <= 10 && c.plain_size == kPlainSize;
  const bool unpacked_now = c.status == FileStatus::Received && c.gzip_age && !plain_whole;
  EXPECT_EQ(sender_.OfType(PKT_FILE_DONE).size(), unpacked_now ? 1u : 0u);
  EXPECT_EQ(sender_.sent.size(), unpacked_now ? 1u : 0u);
}

constexpr FileFlags kAuto = FF_AUTO;
constexpr FileFlags kAutoGzip = FF_AUTO | FF_GZIP;
constexpr FileFlags kGzip = FF_GZIP;

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderStateTest,
    ::testing::Values(
        FolderCase{"NoFile", std::nullopt, 0, std::nullopt, 0, kAuto, FileStatus::Need, true, false, false, nullptr},
        FolderCase{"SameTimeAndSize", 0, kPlainSize, std::nullopt, 0, kAuto, FileStatus::Received, true, true,
                   false, nullptr},
        FolderCase{"TenSecondsLaterSameSize", 10, kPlainSize, std::nullopt, 0, kAuto, FileStatus::Received, true,
                   true, false, nullptr},
        FolderCase{"TenSecondsEarlierSameSize", -10, kPlainSize, std::nullopt, 0, kAuto, FileStatus::Received,
                   true, true, false, nullptr},
        FolderCase{"WithinTenSecondsOtherSizeIsKept", 4, 1234, std::nullopt, 0, kAuto, FileStatus::Need, true,
                   true, false, nullptr},
        FolderCase{"ElevenSecondsAwayIsDeleted", 11, kPlainSize, std::nullopt, 0, kAuto, FileStatus::Need, true,
                   false, false, nullptr},
        FolderCase{"ElevenSecondsEarlierIsDeleted", -11, kPlainSize, std::nullopt, 0, kAuto, FileStatus::Need,
                   true, false, false, nullptr},
        FolderCase{"GzipNoFile", std::nullopt, 0, std::nullopt, 0, kGzip, FileStatus::Need, false, false, false,
                   nullptr},
        FolderCase{"GzipPartialIsResumedAutomatically", std::nullopt, 0, 0, -10, kGzip, FileStatus::Need, true,
                   false, true, nullptr},
        FolderCase{"GzipCompleteIsUnpacked", std::nullopt, 0, 0, 0, kAutoGzip, FileStatus::Received, true, true,
                   false, nullptr},
        FolderCase{"GzipWithAnotherTimeIsDeleted", std::nullopt, 0, 1, 0, kAutoGzip, FileStatus::Need, true, false,
                   false, nullptr},
        FolderCase{"GzipBeginStampIsResumed", std::nullopt, 0, 6, -10, kGzip, FileStatus::Need, true, false, true,
                   nullptr},
        FolderCase{"GzipLargerThanListedIsDeleted", std::nullopt, 0, 0, 5, kAutoGzip, FileStatus::Need, true,
                   false, false, nullptr},
        FolderCase{"GzipWithPlainFileFollowsThePlainFile", 0, kPlainSize, 0, 0, kAutoGzip, FileStatus::Received,
                   true, true, false, nullptr},
        // A plain file that is not the listed version whole (another run's,
        // or an older version) leaves the decision to the gzip copy.
        FolderCase{"GzipWithStalePlainFileIsUnpackedFromItsCopy", 100, 17, 0, 0, kAutoGzip, FileStatus::Received,
                   true, true, false, nullptr},
        FolderCase{"GzipWithPartPlainFileResumesItsCopy", 3, 17, 0, -10, kAutoGzip, FileStatus::Need, true, true,
                   true, nullptr}),
    [](const ::testing::TestParamInfo<FolderCase>& p) { return std::string(p.param.label); });

TEST_F(DirMergeTest, CompleteGzipCopyIsUnpackedByteIdenticalAndStamped) {
  const Bytes plain = test::TextBytes(70000);
  const Bytes gzip = test::GzipBytes(plain, dir_ / "scratch.gz");
  test::WriteFile(GzipCopy("report.txt"), test::AsText(gzip));
  test::SetFileTime(GzipCopy("report.txt"), kListedDate);

  Dir({Entry("report.txt", 3, kAutoGzip, static_cast<uint32_t>(plain.size()), static_cast<uint32_t>(gzip.size()))});

  EXPECT_EQ(StatusOf(3), FileStatus::Received);
  EXPECT_EQ(test::ReadFile(Recv("report.txt")), test::AsText(plain));
  EXPECT_EQ(test::MTime(Recv("report.txt")), kListedDate);
  EXPECT_FALSE(std::filesystem::exists(GzipCopy("report.txt")));
  EXPECT_EQ(sender_.OfType(PKT_FILE_DONE).size(), 1u);
  EXPECT_THAT(sender_.OfType(PKT_FILE_REQUEST), IsEmpty());
}

// The complete copy of the table's corrupt case: right size and time, bad
// data. Neither file stays; the file is fetched again from its start.
TEST_F(DirMergeTest, CorruptGzipLeavesNoFileAndIsFetchedAgain) {
  Bytes gzip = test::GzipBytes(test::TextBytes(5000), dir_ / "scratch.gz");
  gzip[gzip.size() - 6] ^= 0xFF;  // the CRC
  test::WriteFile(GzipCopy("data.txt"), test::AsText(gzip));
  test::SetFileTime(GzipCopy("data.txt"), kListedDate);

  Dir({Entry("data.txt", 7, kAutoGzip, 5000, static_cast<uint32_t>(gzip.size()))});

  EXPECT_EQ(StatusOf(7), FileStatus::Need);
  EXPECT_FALSE(std::filesystem::exists(Recv("data.txt")));
  EXPECT_FALSE(std::filesystem::exists(GzipCopy("data.txt")));
  EXPECT_THAT(Messages(), ::testing::Contains("GZ文件解压失败!"));
  receiver_.RequestNextFile();
  ASSERT_TRUE(LastRequest());
  EXPECT_EQ(LastRequest()->offset, 0u);
}

TEST_F(DirMergeTest, KnownIdWithSameDateAndSizeChangesNothing) {
  Dir({Entry("a.txt", 1, kAuto, 100)});
  // Set by hand as a marker: had the next listing counted as a change, UpdateKnownRecord would
  // have put it back to Need.
  Record(1)->status = FileStatus::Receiving;
  Dir({Entry("a.txt", 1, kAuto, 100), Entry("gz.txt", 2, kAutoGzip, 100, 40)});
  Record(2)->status = FileStatus::Received;
  Dir({Entry("gz.txt", 2, kAutoGzip, 999, 40)});  // for gzip entries the gzip size counts

  EXPECT_EQ(Files().size(), 2u);
  EXPECT_EQ(StatusOf(1), FileStatus::Receiving);
  EXPECT_EQ(StatusOf(2), FileStatus::Received);
  // The listed 999 is not taken over either, since an unchanged entry returns before any field is
  // copied.
  EXPECT_EQ(Record(2)->size, 100u);
}

TEST_F(DirMergeTest, KnownIdWithNewDateOrSizeIsNeededWithoutLookingAtTheFolder) {
  Dir({Entry("a.txt", 1, kAuto, 100), Entry("b.txt", 2, kAuto, 100)});
  Record(1)->status = FileStatus::Received;
  Record(2)->status = FileStatus::Received;
  // A copy that would count as received, and one that would be deleted.
  test::WriteFile(Recv("a.txt"), std::string(100, 'a'));
  test::SetFileTime(Recv("a.txt"), kListedDate + 50);
  test::WriteFile(Recv("renamed.txt"), std::string(5, 'b'));
  test::SetFileTime(Recv("renamed.txt"), kListedDate - 500);

  Dir({Entry("a.txt", 1, FileFlags{}, 100, 0, kListedDate + 50, FA_OPEN), Entry("renamed.txt", 2, kAuto, 101)});

  EXPECT_EQ(StatusOf(1), FileStatus::Need);
  EXPECT_EQ(Record(1)->date, kListedDate + 50);
  EXPECT_EQ(Record(1)->flags, FileFlags{});
  EXPECT_EQ(Record(1)->attributes, FA_OPEN);
  EXPECT_EQ(StatusOf(2), FileStatus::Need);
  EXPECT_EQ(Record(2)->name, "renamed.txt");
  EXPECT_EQ(Files().FindRecordByName("RENAMED.TXT"), Record(2));
  EXPECT_EQ(Files().FindRecordByName("b.txt"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(Recv("renamed.txt")));
}

TEST_F(DirMergeTest, UploadEntriesTakeTheirStatusFromTheMastersFlags) {
  constexpr FileFlags kStationUpload = FF_UPLOAD | FF_STATION;
  Dir({Entry("DONE.TXT", 10, kStationUpload | FF_UPLOADED, 10), Entry("BAD.TXT", 11, kStationUpload | FF_REJECTED, 10),
       Entry("WAIT.TXT", 12, kStationUpload, 10), Entry("#LOG#", 13, FF_UPLOAD, 777, 55, kListedDate)});

  EXPECT_EQ(StatusOf(10), FileStatus::Uploaded);
  EXPECT_EQ(StatusOf(11), FileStatus::Missing);
  EXPECT_EQ(StatusOf(12), FileStatus::Later);
  EXPECT_EQ(StatusOf(13), FileStatus::Later);
  EXPECT_EQ(Record(13)->size, 0u);
  EXPECT_EQ(Record(13)->gzip_size, 0u);
  EXPECT_EQ(Record(13)->date, 0);
  EXPECT_THAT(display_.sent, ElementsAre("DONE.TXT"));

  // A known upload item is left as it is, whatever the new entry says.
  Dir({Entry("WAIT.TXT", 12, kStationUpload | FF_UPLOADED, 99, 0, kListedDate + 100)});
  EXPECT_EQ(StatusOf(12), FileStatus::Later);
  EXPECT_EQ(Record(12)->size, 10u);
}

TEST_F(DirMergeTest, RefusedFilesAreNotTouched) {
  // The refused id matches anywhere in the name and without regard to case, so "abc" refuses
  // xABCx.txt.
  conf_.refused_ids = {"abc"};
  conf_.refused_count = 1;
  test::WriteFile(Recv("xABCx.txt"), "old");
  // 100 seconds off would make it stale. It survives because SettleFromReceiveFolder asks
  // IsAccepted before it looks at the disk.
  test::SetFileTime(Recv("xABCx.txt"), kListedDate - 100);

  Dir({Entry("xABCx.txt", 1, kAuto, 3), Entry("other.txt", 2, kAuto, 3)});

  EXPECT_EQ(StatusOf(1), FileStatus::Refused);
  EXPECT_EQ(StatusOf(2), FileStatus::Need);
  EXPECT_TRUE(std::filesystem::exists(Recv("xABCx.txt")));
}

TEST_F(DirMergeTest, AnnouncementOrderIsKeptAndAPayloadRemainderIgnored) {
  Bytes payload = test::DirPayload({Entry("c", 3, FileFlags{}, 1), Entry("a", 1, FileFlags{}, 1), Entry("b", 2, FileFlags{}, 1)});
  payload.resize(payload.size() + 79, 0x41);
  receiver_.OnFileDir(Decoded(PKT_FILE_DIR, payload));

  std::vector<uint16_t> ids;
  for (const FileRecord& record : Files()) ids.push_back(record.id);
  EXPECT_THAT(ids, ElementsAre(3, 1, 2));
}

TEST_F(DirMergeTest, GbkNamesAreKeptInUtf8AndNameTheFileOnDisk) {
  const std::string utf8 = "基金净值.txt";
  const std::string gbk = *Utf8ToGbk(utf8);
  // The file lies under its UTF-8 name with the listed 5 bytes, so the record can only become
  // Received if that form of the name, not the GBK bytes, makes the path.
  test::WriteFile(Recv(utf8), "12345");
  test::SetFileTime(Recv(utf8), kListedDate);

  Dir({Entry(gbk, 4, kAuto, 5)});

  ASSERT_NE(Record(4), nullptr);
  EXPECT_EQ(Record(4)->name, utf8);
  EXPECT_EQ(Record(4)->wire_name, gbk);
  EXPECT_EQ(StatusOf(4), FileStatus::Received);
}

TEST_F(DirMergeTest, ANameThatFillsTheFieldIsCutTo63Bytes) {
  // 64 bytes leave no room in the field for an ending zero, so the record keeps the first 63.
  const std::string name(64, 'n');
  Dir({Entry(name, 5, kAuto, 1)});
  ASSERT_NE(Record(5), nullptr);
  EXPECT_EQ(Record(5)->name, std::string(63, 'n'));
}

// Names that could reach outside the receive folder, or name nothing there,
// are refused one by one, each with a line; the rest of the directory goes on.
TEST_F(DirMergeTest, NamesThatAreNotPlainFileNamesAreRefusedWithoutTouchingAnything) {
  std::filesystem::create_directories(dir_ / "outside");
  test::WriteFile(dir_ / "victim.txt", "keep me");
  // 1000 seconds off the listed date, so the merge would delete it as stale if "../victim.txt"
  // were ever followed.
  test::SetFileTime(dir_ / "victim.txt", kListedDate - 1000);
  test::WriteFile(dir_ / "outside" / "x.gz", "keep me too");
  test::SetFileTime(dir_ / "outside" / "x.gz", kListedDate - 1000);
  const auto before = std::filesystem::last_write_time(dir_ / "victim.txt");

  // Separators of both kinds, the two dot names, the empty name and broken GBK: 0x81 opens a
  // two-byte character whose second byte is absent.
  const std::vector<std::string> bad = {"../victim.txt", "/etc/passwd", "..", ".", "", "a\\b", "sub/x.txt",
                                        std::string("\x81", 1), std::string("ok\x80", 3)};
  std::vector<FileDirEntry> entries;
  // The ids are all different and none is 1, so a name wrongly let through would add a record of
  // its own.
  uint16_t id = 100;
  for (const std::string& name : bad) entries.push_back(Entry(name, id++, kAuto, 7));
  entries.push_back(Entry("../outside/x.txt", id++, kAutoGzip, 7, 5));
  entries.push_back(Entry("fine.txt", 1, kAuto, 7));
  Dir(entries);

  EXPECT_EQ(Files().size(), 1u);
  EXPECT_EQ(StatusOf(1), FileStatus::Need);
  const std::vector<std::string> lines = Messages();
  // Nine names in bad and the gzip entry give ten lines, one for each refusal.
  EXPECT_EQ(lines.size(), bad.size() + 1);
  EXPECT_THAT(lines, ::testing::Contains("主站列出的文件名'../victim.txt'不是合法的文件名，拒绝接收!"));
  EXPECT_EQ(test::ReadFile(dir_ / "victim.txt"), "keep me");
  EXPECT_EQ(std::filesystem::last_write_time(dir_ / "victim.txt"), before);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "outside" / "x.gz"));

  receiver_.RequestNextFile();
  ASSERT_TRUE(LastRequest());
  // The refused entries left nothing behind that could be requested ahead of fine.txt.
  EXPECT_EQ(LastRequest()->id, 1);
}

// A line end in a listed name would create a file named so and let the
// master write what looks like a line of the station's own in the log.
TEST_F(DirMergeTest, NamesWithControlCharactersAreRefusedAndLoggedEscaped) {
  Dir({Entry(*Utf8ToGbk("a.txt\r\n12:00:00  文件b.txt接收完毕!"), 1, kAuto, 7), Entry(std::string("tab\tx.txt"), 2, kAuto, 7),
       Entry("del\x7F.txt", 3, kAutoGzip, 7, 5), Entry("fine.txt", 4, kAuto, 7)});
  EXPECT_EQ(Files().size(), 1u);
  EXPECT_EQ(StatusOf(4), FileStatus::Need);
  // Control bytes appear as \x and two hex digits, so each message stays on one line, while the
  // Chinese characters are logged as they are.
  EXPECT_THAT(Messages(), ::testing::ElementsAre(
                              "主站列出的文件名'a.txt\\x0D\\x0A12:00:00  文件b.txt接收完毕!'不是合法的文件名，拒绝接收!",
                              "主站列出的文件名'tab\\x09x.txt'不是合法的文件名，拒绝接收!",
                              "主站列出的文件名'del\\x7F.txt'不是合法的文件名，拒绝接收!"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(recv_), std::filesystem::directory_iterator()), 0);
}

// A stale copy that is the very file being written stays until the watchdog
// has closed it; data for it are no longer written.
TEST_F(DirMergeTest, StaleFileBeingWrittenIsDiscardedByTheWatchdog) {
  Dir({Entry("live.txt", 1, kAuto, 100)});
  receiver_.RequestNextFile();
  Begin(1);
  Data(1, 0, Bytes(10, 'a'));
  // Gives the open file the first listing's date, so that the second, 3600 seconds later, finds it
  // stale.
  test::SetFileTime(Recv("live.txt"), kListedDate);

  fs_.undeletable.insert(Recv("live.txt").string());  // as if it could not be deleted anyway
  // The same name under a new id: a known id would go through UpdateKnownRecord and end the
  // receive there. As a new record it reaches SettlePlainCopy, which cannot remove the open file
  // and marks the receive to await the resend.
  Dir({Entry("live.txt", 2, kAuto, 100, 0, kListedDate + 3600)});
  EXPECT_TRUE(Receive().activity.awaiting_resend());
  EXPECT_TRUE(std::filesystem::exists(Recv("live.txt")));
  Data(1, 10, Bytes(10, 'b'));
  // Still the first 10 bytes: the chunk at offset 10 was dropped.
  EXPECT_EQ(std::filesystem::file_size(Recv("live.txt")), 10u);

  // From here the delete can succeed, and the call to NewMessages empties the list so that only
  // the watchdog's line is compared.
  fs_.undeletable.clear();
  NewMessages();
  receiver_.CheckReceiveTimeout(clock_.Now());
  EXPECT_THAT(NewMessages(), ElementsAre("文件live.txt等待系统重传"));
  EXPECT_FALSE(std::filesystem::exists(Recv("live.txt")));
  EXPECT_EQ(Receive().current_id, kNoReceive);
  EXPECT_TRUE(Receive().activity.idle());

  receiver_.RequestNextFile();
  // With the receive ended, the new listing's record is next, from its start and not from byte 10.
  EXPECT_EQ(LastRequest()->id, 2);
  EXPECT_EQ(LastRequest()->offset, 0u);
}

TEST_F(DirMergeTest, StaleFileStillUndeletableIsReported) {
  Dir({Entry("live.txt", 1, kAuto, 100)});
  receiver_.RequestNextFile();
  Begin(1);
  Dir({Entry("live.txt", 2, kAuto, 100, 0, kListedDate + 3600)});
  // Refused only after the merge, so it is the watchdog's own delete that fails and adds the
  // second line.
  fs_.undeletable.insert(Recv("live.txt").string());
  NewMessages();
  receiver_.CheckReceiveTimeout(clock_.Now());
  EXPECT_THAT(NewMessages(), ElementsAre("文件live.txt等待系统重传", "could not delete,please restar!"));
}

// Two gzip transfers of one stem and date never share a partial copy: the
// one of report.txt is neither deleted by report.dbf's entry nor resumed
// under report.dbf's record.
TEST_F(DirMergeTest, GzipTransfersOfOneStemHaveTheirOwnPartialCopies) {
  Dir({Entry("report.txt", 1, kAutoGzip, 100, 50)});
  receiver_.RequestNextFile();
  Begin(1);
  Data(1, 0, Bytes(20, 'z'));
  Dir({Entry("report.dbf", 2, kAutoGzip, 100, 50, kListedDate + 3600)});
  EXPECT_EQ(std::filesystem::file_size(GzipCopy("report.txt")), 20u);
  EXPECT_EQ(StatusOf(1), FileStatus::Receiving);
  receiver_.CheckReceiveTimeout(clock_.Now() + 61);  // report.txt goes silent

  // The next connection lists report.dbf first, with report.txt's date.
  Files().Clear();
  Dir({Entry("report.dbf", 2, kAutoGzip, 100, 50), Entry("report.txt", 1, kAutoGzip, 100, 50)});
  receiver_.RequestNextFile();
  ASSERT_TRUE(LastRequest());
  EXPECT_EQ(LastRequest()->id, 2);
  EXPECT_EQ(LastRequest()->offset, 0u) << "report.dbf resumed from report.txt's bytes";
  EXPECT_EQ(std::filesystem::file_size(GzipCopy("report.txt")), 20u);
}

// A run that ended while it unpacked a gzip transfer leaves the whole copy,
// stamped as the listed version, and the part it had unpacked: the next
// listing unpacks the copy again and confirms the file, without asking the
// master for any of it (asked from its end, a master may send nothing).
TEST_F(DirMergeTest, GzipCopyLeftWholeByARunEndedMidUnpackIsDeliveredWithoutARequest) {
  const Bytes plain = test::TextBytes(70000);
  const Bytes gzip = test::GzipBytes(plain, dir_ / "scratch.gz");
  test::WriteFile(GzipCopy("report.txt"), test::AsText(gzip));
  test::SetFileTime(GzipCopy("report.txt"), kListedDate);
  test::WriteFile(Recv(".report.txt.part"), test::AsText(plain).substr(0, 16384));
  test::WriteFile(Recv("report.txt"), "an older version");  // another run's
  test::SetFileTime(Recv("report.txt"), kListedDate - 86400);

  Dir({Entry("report.txt", 3, kAutoGzip, static_cast<uint32_t>(plain.size()), static_cast<uint32_t>(gzip.size()))});

  EXPECT_EQ(StatusOf(3), FileStatus::Received);
  EXPECT_EQ(test::ReadFile(Recv("report.txt")), test::AsText(plain));
  EXPECT_EQ(test::MTime(Recv("report.txt")), kListedDate);
  EXPECT_EQ(sender_.OfType(PKT_FILE_DONE).size(), 1u);
  EXPECT_THAT(Messages(), ::testing::Contains("文件report.txt接收完毕!"));
  EXPECT_THAT(display_.received, ElementsAre("report.txt"));
  receiver_.RequestNextFile();
  EXPECT_THAT(sender_.OfType(PKT_FILE_REQUEST), IsEmpty());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(recv_)) left.push_back(entry.path().filename());
  EXPECT_THAT(left, ElementsAre("report.txt")) << "neither copy is left";
}

// Nothing a gzip transfer passes through can be a name the master lists:
// REP.txt.gz, a plain file of its own, is received and stays as it was
// through the gzip transfer of REP.txt, whichever comes first, and so does
// a file of that name the master does not list.
TEST_F(DirMergeTest, GzipTransferNeverTouchesAFileNamedAsItsGzipBytes) {
  const Bytes plain = test::TextBytes(30000);
  const Bytes gzip = test::GzipBytes(plain, dir_ / "scratch.gz");
  const Bytes listed = test::RandomBytes(gzip.size(), 9);  // the same size, and dated the same
  const auto gzip_entry = [&](uint16_t id) {
    return Entry("REP.txt", id, kAutoGzip, static_cast<uint32_t>(plain.size()), static_cast<uint32_t>(gzip.size()));
  };
  const FileDirEntry plain_entry = Entry("REP.txt.gz", 1, kAuto, static_cast<uint32_t>(listed.size()));
  for (const bool plain_first : {true, false}) {
    SCOPED_TRACE(plain_first ? "the plain file first" : "the gzip transfer first");
    std::filesystem::remove_all(recv_);
    std::filesystem::create_directories(recv_);
    Files().Clear();
    if (plain_first) {
      Dir({plain_entry});
      receiver_.RequestNextFile();
      Serve(1, listed, 0);
      ASSERT_EQ(StatusOf(1), FileStatus::Received);
      Dir({gzip_entry(2)});
    } else {
      Dir({gzip_entry(2), plain_entry});
    }
    for (int served = 0; served < 4 && (StatusOf(1) != FileStatus::Received || StatusOf(2) != FileStatus::Received);
         ++served) {
      receiver_.RequestNextFile();
      ASSERT_TRUE(LastRequest());
      Serve(LastRequest()->id, LastRequest()->id == 1 ? listed : gzip, LastRequest()->offset);
    }
    EXPECT_EQ(test::ReadFile(Recv("REP.txt.gz")), test::AsText(listed));
    EXPECT_EQ(test::MTime(Recv("REP.txt.gz")), kListedDate);
    EXPECT_EQ(test::ReadFile(Recv("REP.txt")), test::AsText(plain));
    EXPECT_EQ(sender_.OfType(PKT_FILE_DONE).size(), plain_first ? 2u : 4u);
  }

  std::filesystem::remove_all(recv_);
  std::filesystem::create_directories(recv_);
  Files().Clear();
  test::WriteFile(Recv("OWN.txt.gz"), "the operator's");
  test::SetFileTime(Recv("OWN.txt.gz"), kListedDate - 3600);
  Dir({Entry("OWN.txt", 5, kAutoGzip, static_cast<uint32_t>(plain.size()), static_cast<uint32_t>(gzip.size()))});
  receiver_.RequestNextFile();
  EXPECT_EQ(LastRequest()->offset, 0u);
  Serve(5, gzip, 0);
  EXPECT_EQ(StatusOf(5), FileStatus::Received);
  EXPECT_EQ(test::ReadFile(Recv("OWN.txt.gz")), "the operator's");
}

}  // namespace
}  // namespace veltra
