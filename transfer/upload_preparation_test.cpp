#include "transfer/upload_preparation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>

#include "text/gbk_text.h"
#include "transfer/gunzip.h"
#include "tests/support/guarded_fifo.h"
#include "transfer/upload_test_fixture.h"

namespace veltra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::Bytes;
using test::UploadStation;

constexpr int64_t kDay = 86400;

class UploadPreparationTest : public test::UploadFixture {};

// A name may fill its whole field without a terminating zero, so the length is bounded by the
// field. The result holds the bytes as sent, which are GBK and not UTF-8.
std::string NameOf(const FileDirEntry& entry) { return std::string(entry.name, strnlen(entry.name, kFileNameField)); }

// Gives the names in sending order from the start of the test, not just since the last scan. A
// file applied for twice is therefore listed twice.
std::vector<std::string> AppliedNames(const UploadStation& s) {
  std::vector<std::string> names;
  for (const FileDirEntry& entry : s.Applications()) names.push_back(NameOf(entry));
  return names;
}

// ---- Which flagged files the scan applies for ----

struct ScanCase {
  const char* label;
  const char* data;  // nullptr: no data file
  // Must not be smaller than flag_age for the file to be ready: ages of 60 and 60 pass, but a file
  // aged 30 under a flag aged 60 was written after its flag and is left alone.
  int64_t data_age;   // seconds before the clock's now
  const char* flag;
  int64_t flag_age;
  const char* applied;  // the name applied for, or nullptr
};

// googletest finds this by argument lookup and prints the label for a failing case; without it the
// struct would appear as raw bytes.
void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.label; }

// The scan runs at 06:13:30 of 15 November 2023 in the station's zone
// (UTC+8), 22:13:30 of the 14th in UTC.
constexpr int64_t kSinceLocalMidnight = 6 * 3600 + 13 * 60 + 30;

// The two midnight rows pin the local day. A flag 22390 seconds old dates from 00:00:20 local time
// and counts; one 22420 seconds old dates from 23:59:50 the evening before and does not. In UTC
// both fall on the 14th, so a comparison by UTC day would wrongly accept the second. In each of
// the two rows the file is ten seconds older than its flag, so only the date decides.
constexpr ScanCase kScanCases[] = {
    {"FlagOfToday", "report.txt", 120, "report.txt.ok", 60, "REPORT.TXT"},
    {"FlagAsOldAsItsFile", "report.txt", 60, "report.txt.ok", 60, "REPORT.TXT"},
    {"FlagOfYesterday", "report.txt", kDay + 120, "report.txt.ok", kDay, nullptr},
    {"FlagOfTodayInAnEarlierYear", "report.txt", 365 * kDay + 120, "report.txt.ok", 365 * kDay, "REPORT.TXT"},
    {"FlagJustAfterLocalMidnight", "report.txt", kSinceLocalMidnight - 10, "report.txt.ok",
     kSinceLocalMidnight - 20, "REPORT.TXT"},
    {"FlagJustBeforeLocalMidnight", "report.txt", kSinceLocalMidnight + 20, "report.txt.ok",
     kSinceLocalMidnight + 10, nullptr},
    {"FlagOlderThanItsFile", "report.txt", 30, "report.txt.ok", 60, nullptr},
    {"FlagWithoutItsFile", nullptr, 0, "report.txt.ok", 60, nullptr},
    {"FlagInUpperCase", "report.txt", 120, "REPORT.TXT.OK", 60, "REPORT.TXT"},
    {"FileInUpperCaseFlagInLowerCase", "DATA.DBF", 120, "data.dbf.ok", 60, "DATA.DBF"},
    {"MixedCase", "Fund_Nav.Txt", 120, "fund_NAV.txt.Ok", 60, "FUND_NAV.TXT"},
};

class ScanRuleTest : public test::UploadFixture, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanRuleTest, AppliesOnlyForFilesWithAFreshFlag) {
  const ScanCase& c = GetParam();
  // The spacing is counted from the construction of the preparation object, so the scan has to run
  // a full ten seconds later. Any earlier and nothing would be applied for, and the rows expecting
  // no application would pass without testing their flag.
  const int64_t now = clock_.Now() + kApplicationSpacingSeconds;
  clock_.SetNow(now);
  if (c.data != nullptr) PutFile(c.data, test::TextBytes(300), now - c.data_age);
  PutFlag(c.flag, now - c.flag_age);

  preparation_.ScanSendFolder(now);

  if (c.applied == nullptr) {
    EXPECT_THAT(AppliedNames(*this), IsEmpty());
    // The scan meets the same unready files on every pass, so it must stay silent about them; a
    // line for each would flood the log.
    EXPECT_THAT(Messages(), IsEmpty());
    return;
  }
  EXPECT_THAT(AppliedNames(*this), ElementsAre(c.applied));
  EXPECT_THAT(Messages(), ElementsAre(std::string("已经发送文件") + c.applied + "的上传申请，请等待....."));
  const FileDirEntry application = Applications()[0];
  EXPECT_EQ(application.size, 300u);
  // The date sent is the data file's own modification time, not the flag's. The master's record is
  // later compared with that time to recognise the version.
  EXPECT_EQ(application.date, now - c.data_age);
}

// The label becomes part of the test's name, so labels must be unique within the table and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Cases, ScanRuleTest, ::testing::ValuesIn(kScanCases),
                         [](const ::testing::TestParamInfo<ScanCase>& p) { return std::string(p.param.label); });

TEST_F(UploadPreparationTest, ScanAppliesAtMostEveryTenSecondsUntilTheMasterListsTheFile) {
  PutFile("a.txt", test::TextBytes(10));
  PutFile("b.txt", test::TextBytes(20));
  PutFlag("a.txt.ok", kFileTime + 1);
  PutFlag("b.txt.ok", kFileTime + 1);

  // Not within ten seconds of the start.
  preparation_.ScanSendFolder(clock_.Now());
  EXPECT_THAT(Applications(), IsEmpty());

  // Both ready files in one scan, in the order of their flags' names.
  LetSpacingPass();
  preparation_.ScanSendFolder(clock_.Now());
  EXPECT_THAT(AppliedNames(*this), ElementsAre("A.TXT", "B.TXT"));
  // One time is kept for the whole scan, not one per file. That is why B.TXT may follow A.TXT at
  // once, while the next scan has to wait.
  EXPECT_EQ(preparation_.LastApplicationTime(), clock_.Now());

  // Nine seconds after the last application is still too early; the one second added below makes
  // it exactly ten, which is enough.
  clock_.SetNow(clock_.Now() + 9);
  preparation_.ScanSendFolder(clock_.Now());
  EXPECT_EQ(Applications().size(), 2u);

  // The flags stay, so the files are applied for again, until the master's
  // listing of a file stops it.
  clock_.SetNow(clock_.Now() + 1);
  // Plays the master's answer for A.TXT only. The next scan then finds a record for that file and
  // skips it, while B.TXT, still unlisted, is applied for a second time.
  ListBack(Applications()[0], 7);
  preparation_.ScanSendFolder(clock_.Now());
  EXPECT_THAT(AppliedNames(*this), ElementsAre("A.TXT", "B.TXT", "B.TXT"));
}

// Tries both ways round: a real flag naming a folder, and a real file whose flag is a folder.
// Neither pair may lead to an application.
TEST_F(UploadPreparationTest, FoldersAreNeitherFlagsNorFlaggedFiles) {
  std::filesystem::create_directories(Send("folder.txt"));
  PutFlag("folder.txt.ok", kFileTime + 1);
  PutFile("a.txt", test::TextBytes(10));
  std::filesystem::create_directories(Send("a.txt.ok"));
  LetSpacingPass();
  preparation_.ScanSendFolder(clock_.Now());
  EXPECT_THAT(Applications(), IsEmpty());
}

// With atomic delivery into a receive folder that is also the send folder,
// a download under way is never offered, flagged, picked or typed.
TEST_F(UploadPreparationTest, TemporaryCopiesAreNeverAppliedFor) {
  conf_.atomic_delivery = true;
  PutFile(".r.txt.3.part", test::TextBytes(10));
  PutFlag(".r.txt.3.part.ok", kFileTime + 1);
  PutFile(".notes", test::TextBytes(10));
  PutFlag(".notes.ok", kFileTime + 1);
  LetSpacingPass();
  preparation_.ScanSendFolder(clock_.Now());
  EXPECT_THAT(AppliedNames(*this), ElementsAre(".NOTES"));

  EXPECT_EQ(preparation_.UploadTypedName(".r.txt.3.part"), TypedUpload::Refused);
  EXPECT_EQ(preparation_.ApplyTypedUpload(".R.TXT.3.PART"), ApplyOutcome::Refused);
  EXPECT_EQ(preparation_.StoreUploadSelection({".r.txt.3.part"}), 1u);
  preparation_.MarkSelectionMade();
  preparation_.UploadSelectedFiles();
  EXPECT_EQ(Applications().size(), 1u);
  EXPECT_THAT(Messages(), ::testing::Contains("文件.R.TXT.3.PART是小站接收用的临时文件，不能上传"));

  conf_.atomic_delivery = false;  // without the switch too: gzip transfers use such names
  EXPECT_EQ(preparation_.UploadTypedName(".r.txt.3.part"), TypedUpload::Refused);
}

TEST_F(UploadPreparationTest, ScanIsOffForManualUploadAndWithoutASendFolder) {
  PutFile("a.txt", test::TextBytes(10));
  PutFlag("a.txt.ok", kFileTime + 1);
  LetSpacingPass();
  conf_.send_type = kManualUpload;
  Pass();
  EXPECT_THAT(Applications(), IsEmpty());

  conf_.send_type = 0;
  const std::string folder = conf_.send_folder;
  conf_.send_folder.clear();
  Pass();
  EXPECT_THAT(Applications(), IsEmpty());

  // Putting the folder back lets the same file and flag through, which proves that the settings
  // held them back before and not a mistake in the setup.
  conf_.send_folder = folder;
  Pass();
  EXPECT_THAT(AppliedNames(*this), ElementsAre("A.TXT"));
}

// ---- The application ----

TEST_F(UploadPreparationTest, ApplicationPacketBytes) {
  // Every byte of the size and the date differs, so a swapped byte order or two exchanged fields
  // would show up in the comparison.
  ASSERT_TRUE(preparation_.SendUploadApplication("Nav_2007.dbf", 0x01020304, 0x11223344, 0));
  ASSERT_TRUE(preparation_.SendUploadApplication("x.txt", 5, 1700000000, 0x0A0B));

  Bytes expected(kHeaderSize, 0);
  expected[0] = TypeByte(PKT_FILE_DIR);
  expected[1] = 0x84;
  Bytes name(64, 0);
  const std::string upper = "NAV_2007.DBF";
  std::copy(upper.begin(), upper.end(), name.begin());
  expected.insert(expected.end(), name.begin(), name.end());
  // After the 64-byte name come the flags, a field of all ones, then size, gzip size and date,
  // each little-endian: 0x01020304 goes out as 04 03 02 01. The gzip size is zero because no copy
  // was made. With the name this makes 80 bytes, 96 with the header.
  expected.insert(expected.end(), {0x0C, 0x00, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11});
  ASSERT_EQ(sender_.sent.size(), 2u);
  EXPECT_EQ(sender_.sent[0].size(), 96u);
  EXPECT_EQ(sender_.sent[0], expected);

  // With a gzip copy: FF_GZIP and its size.
  EXPECT_EQ(sender_.sent[1][kHeaderSize + 64], 0x0E);
  EXPECT_EQ(Applications()[1].gzipSize, 0x0A0Bu);
}

TEST_F(UploadPreparationTest, ApplicationNamesAreUpperCaseGbkOfAtMost63Bytes) {
  ASSERT_TRUE(preparation_.SendUploadApplication("净值abc.txt", 1, 1, 0));
  EXPECT_EQ(NameOf(Applications()[0]), *Utf8ToGbk("净值ABC.TXT"));

  // A name that cannot travel whole is not sent under another name.
  EXPECT_FALSE(preparation_.SendUploadApplication(std::string(64, 'a'), 1, 1, 0));
  // 63 bytes is the longest name that still leaves room for a terminating zero in the 64-byte
  // field. The limit counts GBK bytes, so a Chinese character uses up two of them.
  EXPECT_TRUE(preparation_.SendUploadApplication(std::string(63, 'a'), 1, 1, 0));
  sender_.refuse = true;
  EXPECT_FALSE(preparation_.SendUploadApplication("a.txt", 1, 1, 0));
  // Only the two accepted applications are recorded: the Chinese name and the one of 63 letters.
  // The overlong name never produced a packet, and the last one was turned down by the sender.
  EXPECT_EQ(Applications().size(), 2u);
}

// ---- CheckUpload against what the master holds ----

struct CheckCase {
  const char* label;
  std::optional<FileStatus> status;  // of the master's record; nothing: no record
  int64_t date_offset;             // record date - file time
  bool same_size;
  UploadCheck result;
  const char* message;    // verbose callers only
  // True where even a silent caller gets the line, because the file is allowed although an upload
  // under the same name is running.
  bool always_logged = false;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.label; }

// Uploaded and Later match when the times differ by less than five seconds: -4 and 4 block the
// file, 5 lets it through. Missing is stricter and needs the same size and the exact second, so
// saving the file again, even one second later, frees it. UploadFailed does not block, which
// allows a retry of the unchanged file.
const CheckCase kCheckCases[] = {
    {"NoRecord", std::nullopt, 0, true, UploadCheck::Allowed, nullptr},
    {"UploadedSameTime", FileStatus::Uploaded, 0, true, UploadCheck::KnownToMaster, "文件F.TXT已经上传完毕"},
    {"UploadedWithinFiveSeconds", FileStatus::Uploaded, -4, true, UploadCheck::KnownToMaster, "文件F.TXT已经上传完毕"},
    {"UploadedFiveSecondsAway", FileStatus::Uploaded, 5, true, UploadCheck::Allowed, nullptr},
    {"UploadingSameTime", FileStatus::Uploading, 0, true, UploadCheck::KnownToMaster, "文件F.TXT正在上传"},
    {"UploadingOtherTime", FileStatus::Uploading, 60, true, UploadCheck::Allowed,
     "可能有同名的F.TXT压缩文件正在上传，如果想停止上传压缩文件，请重启小站程序", true},
    {"MissingSameVersion", FileStatus::Missing, 0, true, UploadCheck::KnownToMaster,
     "文件F.TXT不存在或已修改，请重新打开并保存文件然后上传"},
    {"MissingOtherSize", FileStatus::Missing, 0, false, UploadCheck::Allowed, nullptr},
    {"MissingSavedAgain", FileStatus::Missing, -1, true, UploadCheck::Allowed, nullptr},
    {"LaterWithinFiveSeconds", FileStatus::Later, 4, true, UploadCheck::KnownToMaster, "文件F.TXT将稍后上传"},
    {"LaterOtherTime", FileStatus::Later, 100, true, UploadCheck::Allowed, nullptr},
    {"StoppedSameTime", FileStatus::Stopped, 0, true, UploadCheck::KnownToMaster, "文件F.TXT上传时间到被主站中断上传"},
    {"UploadFailed", FileStatus::UploadFailed, 0, true, UploadCheck::Allowed, nullptr},
};

class CheckUploadTest : public test::UploadFixture, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckUploadTest, RefusesWhatTheMasterAlreadyHolds) {
  const CheckCase& c = GetParam();
  PutFile("f.txt", test::TextBytes(100));
  if (c.status) {
    // The listing creates the record, so it must come before the lookup by the same number 3. The
    // fields a listing would not bring into the wanted state are then set by hand.
    ListItem("F.TXT", 3, static_cast<int32_t>(kFileTime + c.date_offset));
    FileRecord* record = Record(3);
    record->flags |= FF_STATION;
    // The file on disk has 100 bytes, so 99 makes a different version with the time unchanged.
    record->size = c.same_size ? 100 : 99;
    record->status = *c.status;
  }
  const std::string path = Send("f.txt").string();
  // CheckUpload requires the caller to hold the transfer lock; holding it to the end of the test
  // covers both calls.
  MutexLock hold(preparation_.transfer_lock());

  EXPECT_EQ(preparation_.CheckUpload(path, false), c.result);
  // Collects only the lines added since the last collection, so the silent and the verbose call
  // can be judged apart.
  const std::vector<std::string> silent = NewMessages();
  EXPECT_EQ(preparation_.CheckUpload(path, true), c.result);
  const std::vector<std::string> verbose = NewMessages();

  if (c.message == nullptr) {
    EXPECT_THAT(verbose, IsEmpty());
  } else {
    EXPECT_THAT(verbose, ElementsAre(c.message));
  }
  if (c.always_logged) {
    EXPECT_THAT(silent, ElementsAre(c.message));
  } else {
    EXPECT_THAT(silent, IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckUploadTest, ::testing::ValuesIn(kCheckCases),
                         [](const ::testing::TestParamInfo<CheckCase>& p) { return std::string(p.param.label); });

TEST_F(UploadPreparationTest, CheckUploadRefusesMissingAndUnreadableFiles) {
  MutexLock hold(preparation_.transfer_lock());
  EXPECT_EQ(preparation_.CheckUpload(Send("gone.txt").string(), true), UploadCheck::FileMissing);
  std::filesystem::create_directories(Send("folder.txt"));
  EXPECT_EQ(preparation_.CheckUpload(Send("folder.txt").string(), true), UploadCheck::FileMissing);

  PutFile("locked.txt", test::TextBytes(10));
  // Makes the test file system refuse to open this path, as when another program holds the file.
  // The file still exists, so the result must be Unreadable and not FileMissing.
  fs_.unreadable.insert(Send("locked.txt").string());
  EXPECT_EQ(preparation_.CheckUpload(Send("locked.txt").string(), false), UploadCheck::Unreadable);
  EXPECT_EQ(preparation_.CheckUpload(Send("locked.txt").string(), true), UploadCheck::Unreadable);
  // Four checks were verbose or silent, but just three lines appear: the silent check of the
  // locked file adds none.
  EXPECT_THAT(Messages(), ElementsAre("文件GONE.TXT不存在", "文件FOLDER.TXT不存在",
                                      "读取文件LOCKED.TXT失败，文件可能正在被其它程序打开。"));
}

// A FIFO under a flagged name would hold the send thread in its open, with
// the transfer lock, for as long as nobody writes to it. It is never opened:
// the scan says so once, the operator's picks each time.
TEST_F(UploadPreparationTest, FifoInTheSendFolderIsNeverOpenedAndToldOnce) {
  const test::GuardedFifo fifo(Send("pipe.dat"));
  ASSERT_TRUE(fifo.made());
  PutFlag("pipe.dat.ok", kFileTime + 1);
  PutFile("a.txt", test::TextBytes(10));
  PutFlag("a.txt.ok", kFileTime + 1);
  for (int scan = 0; scan < 3; ++scan) {
    LetSpacingPass();
    preparation_.ScanSendFolder(clock_.Now());
  }
  EXPECT_THAT(AppliedNames(*this), ::testing::Each(std::string("A.TXT")));
  const size_t applied = Applications().size();
  EXPECT_EQ(preparation_.UploadTypedName("pipe.dat"), TypedUpload::Refused);
  EXPECT_EQ(preparation_.StoreUploadSelection({"pipe.dat"}), 1u);
  preparation_.MarkSelectionMade();
  preparation_.UploadSelectedFiles();
  EXPECT_EQ(Applications().size(), applied);
  const std::string told = "文件PIPE.DAT不是普通文件(管道、设备或套接字)，不能上传";
  const std::vector<std::string> messages = Messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), told), 3) << "once by the scan, once per pick";
  {
    MutexLock hold(preparation_.transfer_lock());
    EXPECT_EQ(preparation_.CheckUpload(Send("pipe.dat").string(), false), UploadCheck::NotAFile);
  }
  EXPECT_FALSE(fifo.released()) << "something waited on the FIFO";
}

// File and record both carry -1, a difference of zero, and the record says Uploaded. By the
// five-second rule alone this would be the same version; -1 has to be kept out of the comparison.
TEST_F(UploadPreparationTest, RecordDateOfMinusOneNeverMatches) {
  PutFile("f.txt", test::TextBytes(10), -1);
  ListItem("F.TXT", 3, -1);
  Record(3)->status = FileStatus::Uploaded;
  MutexLock hold(preparation_.transfer_lock());
  EXPECT_EQ(preparation_.CheckUpload(Send("f.txt").string(), true), UploadCheck::Allowed);
}

// ---- The gzip copy ----

Bytes Gunzipped(const std::filesystem::path& gzip, const std::filesystem::path& out, EventLog& log) {
  const std::unique_ptr<ReadableFile> reader = LocalFileSystem().OpenForRead(gzip.string());
  if (!reader) return {};
  std::unique_ptr<WritableFile> output = LocalFileSystem().Create(out.string());
  if (!GunzipToFile(*reader, output.get(), log).ok()) return {};
  const std::string text = test::ReadFile(out);
  return Bytes(text.begin(), text.end());
}

TEST_F(UploadPreparationTest, GzipCopyIsMadeInTheGzFolderStampedWithTheSourceTimes) {
  const Bytes source = test::TextBytes(100000);  // several 32768-byte blocks
  PutFile("Nav.txt", source);
  // Access and modification time are set 500 seconds apart, so a copy stamped with one of them
  // twice would be noticed.
  const timespec times[2] = {{kFileTime - 500, 0}, {kFileTime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Send("Nav.txt").c_str(), times, 0), 0);

  const std::optional<int64_t> size = preparation_.CompressForUpload("Nav.txt");
  const std::filesystem::path copy = send_ / "gz" / "Nav.txt.gz";
  ASSERT_TRUE(size);
  ASSERT_GT(*size, 0);
  EXPECT_EQ(static_cast<uintmax_t>(*size), std::filesystem::file_size(copy));
  EXPECT_EQ(Gunzipped(copy, dir_ / "plain", log_), source);
  struct stat status {};
  ASSERT_EQ(::stat(copy.c_str(), &status), 0);
  EXPECT_EQ(status.st_mtim.tv_sec, kFileTime);
  // The source's access time as compressing it left it.
  struct stat source_status {};
  ASSERT_EQ(::stat(Send("Nav.txt").c_str(), &source_status), 0);
  // Reading the source may move its access time, depending on how the file system is mounted. The
  // expected value is therefore read from the source after compressing instead of being fixed at
  // kFileTime - 500.
  EXPECT_EQ(status.st_atim.tv_sec, source_status.st_atim.tv_sec);
  EXPECT_NE(status.st_atim.tv_sec, status.st_mtim.tv_sec);

  // A new copy replaces the old one.
  const Bytes changed = test::TextBytes(500);
  PutFile("Nav.txt", changed, kFileTime + 60);
  EXPECT_GT(preparation_.CompressForUpload("Nav.txt").value_or(0), 0);
  EXPECT_EQ(Gunzipped(copy, dir_ / "plain2", log_), changed);
  EXPECT_EQ(*test::MTime(copy), kFileTime + 60);
  EXPECT_THAT(Messages(), IsEmpty());
}

TEST_F(UploadPreparationTest, CompressionFailuresSkipTheFile) {
  PutFile("a.txt", test::TextBytes(10));
  // A plain file under the folder's name keeps the folder from being created.
  test::WriteFile(send_ / "gz", "not a folder");
  EXPECT_EQ(preparation_.CompressForUpload("a.txt"), std::nullopt);
  EXPECT_THAT(NewMessages(), ElementsAre("创建压缩文件存放路径失败，请检查发送文件目录是否有写权限！"));

  std::filesystem::remove(send_ / "gz");
  std::filesystem::create_directories(send_ / "gz");
  test::WriteFile(send_ / "gz" / "a.txt.gz", "old");
  // An old copy that cannot be deleted stops the compression; it must not be offered to the master
  // in place of a fresh one. The entry stays set and makes the scan at the end of this test fail
  // in the same way.
  fs_.undeletable.insert((send_ / "gz" / "a.txt.gz").string());
  EXPECT_EQ(preparation_.CompressForUpload("a.txt"), std::nullopt);
  EXPECT_THAT(NewMessages(), ElementsAre("删除文件" + (send_ / "gz" / "a.txt.gz").string() +
                                         "失败，请关闭小站程序后手工删除之"));

  // A source that cannot be read: no copy, no message.
  EXPECT_EQ(preparation_.CompressForUpload("gone.txt"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(send_ / "gz" / "gone.txt.gz"));
  EXPECT_THAT(NewMessages(), IsEmpty());

  // The scan adds nothing of its own to a failed compression.
  conf_.compress = true;
  PutFlag("a.txt.ok", kFileTime + 1);
  LetSpacingPass();
  preparation_.ScanSendFolder(clock_.Now());
  EXPECT_THAT(Applications(), IsEmpty());
  EXPECT_EQ(NewMessages().size(), 1u);
}

TEST_F(UploadPreparationTest, ScanWithCompressionAppliesForTheGzipCopy) {
  conf_.compress = true;
  PutFile("a.txt", test::TextBytes(5000));
  PutFlag("a.txt.ok", kFileTime + 1);
  LetSpacingPass();
  preparation_.ScanSendFolder(clock_.Now());
  ASSERT_EQ(Applications().size(), 1u);
  const FileDirEntry application = Applications()[0];
  EXPECT_EQ(application.flags, FF_UPLOAD | FF_STATION | FF_GZIP);
  // The size stays that of the uncompressed source; the size of the copy travels in its own field
  // beside it.
  EXPECT_EQ(application.size, 5000u);
  EXPECT_EQ(application.gzipSize, std::filesystem::file_size(send_ / "gz" / "a.txt.gz"));
  EXPECT_EQ(application.date, kFileTime);
}

// ---- The operator's pick ----

TEST_F(UploadPreparationTest, SelectedFilesAreAppliedForOnceWithEveryRefusalReported) {
  PutFile("one.txt", test::TextBytes(10));
  PutFile("two.txt", test::TextBytes(20));
  // All three names are taken, the missing one included, since storing does not look at the
  // folder. Its refusal later appears between the two sent files and does not stop the one after
  // it.
  EXPECT_EQ(preparation_.StoreUploadSelection({"one.txt", "missing.txt", "two.txt"}), 3u);

  // Nothing before the dialog has closed.
  Pass();
  EXPECT_THAT(Applications(), IsEmpty());

  preparation_.MarkSelectionMade();
  Pass();
  EXPECT_THAT(AppliedNames(*this), ElementsAre("ONE.TXT", "TWO.TXT"));
  EXPECT_THAT(Messages(), ElementsAre("已发送文件ONE.TXT的上传申请，请等待.....", "文件MISSING.TXT不存在",
                                      "已发送文件TWO.TXT的上传申请，请等待....."));
  // Both the flag and the names are cleared when the selection is taken, so a further pass cannot
  // apply for the same files again.
  EXPECT_FALSE(Selection().selection_made);
  EXPECT_THAT(Selection().names, IsEmpty());

  // Cancelled dialog: the flag without names does nothing.
  preparation_.MarkSelectionMade();
  Pass();
  EXPECT_EQ(Applications().size(), 2u);

  std::vector<std::string> many(60, "one.txt");
  EXPECT_EQ(preparation_.StoreUploadSelection(many), kMaxUploadSelection);
}

// The uploads the last run left pending are applied for anew, once each,
// again at the next pass while the link does not take them; a file gone
// since is dropped quietly.
TEST_F(UploadPreparationTest, UploadsLeftPendingAreAppliedForAnewOnce) {
  conf_.compress = true;
  PutFile("Left.txt", test::TextBytes(3000));
  Transfers& shared = transfers_;
  {
    MutexLock hold(shared.lock);
    shared.resumed_uploads = {"Left.txt", "gone.txt"};
  }
  sender_.refuse = true;
  Pass();
  EXPECT_THAT(Applications(), IsEmpty());
  sender_.refuse = false;
  Pass();
  Pass();
  EXPECT_THAT(AppliedNames(*this), ElementsAre("LEFT.TXT"));
  EXPECT_EQ(Applications()[0].flags, FF_UPLOAD | FF_STATION | FF_GZIP);
  EXPECT_THAT(NewMessages(), ::testing::Contains("未经主站确认的文件LEFT.TXT已重新申请上传，请等待....."));
  EXPECT_THAT(Messages(), ::testing::Not(::testing::Contains("文件GONE.TXT不存在")));
}

// A confirmation lost with its connection: the next connection applies for
// the file anew, and the master's answer (it holds it) lets the copy go.
TEST_F(UploadPreparationTest, GzipUploadsOfAnEarlierConnectionAreAppliedForAnew) {
  conf_.compress = true;
  PutFile("sent.txt", test::TextBytes(3000));
  EXPECT_EQ(preparation_.UploadTypedName("sent.txt"), TypedUpload::HandedOver);
  EXPECT_THAT(Applications(), ::testing::IsEmpty()) << "compressed by the send thread";
  Pass();
  ASSERT_EQ(Applications().size(), 1u);
  EXPECT_THAT(NewMessages(), ::testing::Contains("已发送文件上传申请，请等待....."));
  Pass();
  EXPECT_EQ(Applications().size(), 1u) << "not on the connection it was made on";
  transfers_.ResetTransfers();  // the next connection
  Pass();
  ASSERT_EQ(Applications().size(), 2u);
  EXPECT_EQ(Applications()[1].gzipSize, Applications()[0].gzipSize);
  ListBack(Applications()[1], 5, FF_UPLOADED);
  clock_.SetNow(clock_.Now() + 1);
  Pass();
  EXPECT_FALSE(std::filesystem::exists(send_ / "gz" / "sent.txt.gz"));
  transfers_.ResetTransfers();
  Pass();
  EXPECT_EQ(Applications().size(), 2u) << "no copy, nothing to apply for";
}

TEST_F(UploadPreparationTest, SelectedFileThatCannotBeSentIsReported) {
  PutFile("one.txt", test::TextBytes(10));
  preparation_.StoreUploadSelection({"one.txt"});
  preparation_.MarkSelectionMade();
  sender_.refuse = true;
  Pass();
  EXPECT_THAT(Messages(), ElementsAre("发送文件目录包失败!"));
}

// The send-list dialog's typed name: the file found without regard to case,
// each refusal followed by the dialog's own line, nothing outside the folder.
TEST_F(UploadPreparationTest, TypedUploadFindsTheFileAndReportsEveryRefusal) {
  PutFile("report.txt", test::TextBytes(10));
  test::WriteFile(send_.parent_path() / "outside.txt", "secret");

  EXPECT_EQ(preparation_.ApplyTypedUpload("REPORT.TXT"), ApplyOutcome::Sent);
  EXPECT_THAT(AppliedNames(*this), ElementsAre("REPORT.TXT"));
  EXPECT_THAT(NewMessages(), ElementsAre("已发送文件上传申请，请等待....."));

  struct Refusal {
    const char* typed;
    const char* first_line;
  };
  for (const Refusal& r : {Refusal{"missing.txt", "文件MISSING.TXT不存在"},
                           Refusal{"../outside.txt", "文件../OUTSIDE.TXT不存在"},
                           Refusal{"sub/x", "文件SUB/X不存在"}}) {
    EXPECT_EQ(preparation_.ApplyTypedUpload(r.typed), ApplyOutcome::Refused) << r.typed;
    EXPECT_THAT(NewMessages(), ElementsAre(r.first_line, "发送文件失败!")) << r.typed;
  }
  EXPECT_EQ(Applications().size(), 1u);

  sender_.refuse = true;
  EXPECT_EQ(preparation_.ApplyTypedUpload("report.txt"), ApplyOutcome::NotSent);
  EXPECT_THAT(NewMessages(), ElementsAre("发送文件目录包失败!"));
  sender_.refuse = false;

  // The gzip copy is the send thread's: the dialog returns at once, and the
  // failure is logged when the copy cannot be made.
  conf_.compress = true;
  test::WriteFile(send_ / "gz", "not a folder");
  EXPECT_EQ(preparation_.ApplyTypedUpload("report.txt"), ApplyOutcome::HandedOver);
  EXPECT_THAT(NewMessages(), IsEmpty());
  Pass();
  EXPECT_THAT(NewMessages(), ElementsAre("创建压缩文件存放路径失败，请检查发送文件目录是否有写权限！", "压缩文件失败！"));
  EXPECT_EQ(Applications().size(), 1u);
}

// ---- The master's upload windows ----

Bytes WindowPayload(std::string_view name, std::array<int16_t, 6> times) {
  Bytes payload(kUploadWindowSize, 0);
  std::copy(name.begin(), name.end(), payload.begin());
  for (size_t i = 0; i < times.size(); ++i) EncodeFixed16(payload.data() + 64 + 2 * i, static_cast<uint16_t>(times[i]));
  return payload;
}

TEST_F(UploadPreparationTest, UploadWindowsAreLogged) {
  // Times are hour times 100 plus minute: 1330 is logged as 13点30分 and 1500 as 15点0分, without
  // padding. The first pair is the morning, the second the afternoon, and a pair of zeros means no
  // upload then. The third pair does not reach the log, as the values 1 and 2 in the next packet
  // show.
  preparation_.OnUploadWindow(Decoded(PKT_UPLOAD_WINDOW, WindowPayload("NAV.DBF", {0, 0, 1330, 1500, 0, 0})));
  preparation_.OnUploadWindow(Decoded(PKT_UPLOAD_WINDOW, WindowPayload("A.TXT", {930, 1130, 0, 0, 1, 2})));
  EXPECT_THAT(Messages(), ElementsAre("文件NAV.DBF的上传时间范围是：", "上午不能上传", "下午13点30分至15点0分",
                                      "文件A.TXT的上传时间范围是：", "上午9点30分至11点30分", "下午不能上传"));

  // A short packet is dropped.
  preparation_.OnUploadWindow(Decoded(PKT_UPLOAD_WINDOW, Bytes(75, 0)));
  EXPECT_EQ(Messages().size(), 6u);
}

}  // namespace
}  // namespace veltra
