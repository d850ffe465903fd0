#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transfer/file_dir_entry.h"
#include "transfer/file_list.h"
#include "transfer/file_names.h"
#include "transfer/file_record.h"
#include "transfer/refused_files.h"

namespace veltra {
namespace {

using ::testing::ElementsAre;

FileRecord Named(std::string name, uint16_t id, int32_t date) {
  FileRecord record;
  record.name = std::move(name);
  record.id = id;
  record.date = date;
  return record;
}

TEST(FileDirEntryTest, WireLayoutIsLittleEndianFieldByField) {
  std::vector<uint8_t> bytes(kFileDirEntrySize, 0);
  std::copy_n("A.TXT", 5, bytes.begin());
  bytes[64] = (FF_AUTO | FF_GZIP).bits();
  bytes[65] = FA_OPEN;
  const std::vector<uint8_t> tail = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
  std::copy(tail.begin(), tail.end(), bytes.begin() + 66);

  FileDirEntry entry;
  ASSERT_TRUE(DecodeFileDirEntry(bytes, entry));
  EXPECT_STREQ(entry.name, "A.TXT");
  EXPECT_EQ(entry.flags, FF_AUTO | FF_GZIP);
  EXPECT_EQ(entry.attributes, FA_OPEN);
  EXPECT_EQ(entry.id, 0x1234);
  EXPECT_EQ(entry.size, 0x12345678u);
  EXPECT_EQ(entry.gzipSize, 0x01020304u);
  EXPECT_EQ(entry.date, -1);

  std::vector<uint8_t> out(kFileDirEntrySize + 3, 0xEE);
  ASSERT_TRUE(EncodeFileDirEntry(entry, out));
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + kFileDirEntrySize), bytes);
  EXPECT_EQ(out[kFileDirEntrySize], 0xEE);

  EXPECT_FALSE(DecodeFileDirEntry(std::span(bytes).first(79), entry));
  EXPECT_FALSE(EncodeFileDirEntry(entry, std::span(out).first(79)));
}

TEST(FileListTest, FindRecordByNameTakesTheNewestAndOfEqualDatesTheFirstAnnounced) {
  FileList list;
  list.Append(Named("a.txt", 1, 100));
  list.Append(Named("A.TXT", 2, 300));
  list.Append(Named("other", 3, 999));
  list.Append(Named("a.Txt", 4, 300));
  list.Append(Named("a.txt", 5, 200));

  // Ids 1, 2, 4 and 5 match when case is ignored. Ids 2 and 4 share the newest date, 300, and 2
  // was appended first.
  EXPECT_EQ(list.FindRecordByName("A.txt")->id, 2);
  EXPECT_EQ(list.FindRecordByName("nothing"), nullptr);

  // A rename moves the record in the index, keeping list order among equals.
  list.Rename(*list.FindRecordById(4), "moved", "moved");
  // Id 2 takes the new name after id 4 did, yet must win the lookup for "moved": both have date
  // 300, and the tie goes by place in the list, not by time of renaming. For "a.txt" ids 1 and 5
  // remain, and 5 is newer (200 against 100).
  list.Rename(*list.FindRecordById(2), "MOVED", "MOVED");
  EXPECT_EQ(list.FindRecordByName("a.txt")->id, 5);
  EXPECT_EQ(list.FindRecordByName("moved")->id, 2);
  EXPECT_EQ(list.FindRecordById(4)->name, "moved");
}

TEST(FileListTest, FindRecordByIdTakesTheFirstAnnounced) {
  FileList list;
  list.Append(Named("one", 7, 1));
  list.Append(Named("two", 7, 2));
  EXPECT_EQ(list.FindRecordById(7)->name, "one");
  EXPECT_EQ(list.FindRecordById(8), nullptr);

  // A repeated id hides the second record from the id lookup only; iteration still yields both, in
  // the order they were appended.
  std::vector<std::string> names;
  for (const FileRecord& record : list) names.push_back(record.name);
  EXPECT_THAT(names, ElementsAre("one", "two"));

  list.Clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.FindRecordById(7), nullptr);
  EXPECT_EQ(list.FindRecordByName("one"), nullptr);
  // Reusing id 7 after Clear shows that no index entry of the old records survives to be found
  // first.
  list.Append(Named("three", 7, 3));
  EXPECT_EQ(list.FindRecordById(7)->name, "three");
}

struct ShowCase {
  FileFlags flags;
  FileStatus status;
  const char* text;
  uint32_t failed_receives = 0;
};

TEST(FileRecordTest, DisplayIndexTable) {
  constexpr FileFlags kStation = FF_UPLOAD | FF_STATION;
  const ShowCase cases[] = {
      {FF_AUTO, FileStatus::Refused, "拒绝接收"},    {FileFlags{}, FileStatus::Refused, "拒绝接收"},       {FF_AUTO, FileStatus::Received, "接收完毕"},
      {FileFlags{}, FileStatus::Received, "接收完毕"},         {FF_AUTO, FileStatus::Receiving, "正在接收"}, {FF_AUTO, FileStatus::Requested, "稍后接收"},
      {FF_AUTO, FileStatus::Need, "稍后接收"},       {FileFlags{}, FileStatus::Need, "需要请求"},          {FileFlags{}, FileStatus::Receiving, "需要请求"},
      {kStation, FileStatus::Uploaded, "上传完毕"},  {kStation, FileStatus::Uploading, "正在上传 ..."},
      {kStation, FileStatus::UploadFailed, "需要重新上传"}, {kStation, FileStatus::Missing, "不存在或被修改"},
      {kStation, FileStatus::Later, "稍后上传"},     {kStation, FileStatus::Stopped, "主站中断上传"},
      // A file whose receive failed waits to be asked for again, until it is.
      {FF_AUTO, FileStatus::Need, "接收失败，等待重试", 1},   {FF_AUTO, FileStatus::Requested, "稍后接收", 3},
      {FF_AUTO, FileStatus::Receiving, "正在接收", 3},      {FileFlags{}, FileStatus::Need, "需要请求", 2},
  };
  for (const ShowCase& c : cases) {
    FileRecord record;
    record.flags = c.flags;
    record.status = c.status;
    record.failed_receives = c.failed_receives;
    EXPECT_EQ(DisplayIndexText(DisplayIndex(record)), c.text) << int{c.flags.bits()} << " " << static_cast<int>(c.status);
  }
  EXPECT_EQ(DisplayIndexText(kDisplayTextCount), "");
  EXPECT_EQ(DisplayIndexText(-1), "");
}

TEST(FileRecordTest, ListsShowDownloadsAndStationUploadsOnly) {
  FileRecord download, station, masters;
  download.flags = FF_AUTO;
  station.flags = FF_UPLOAD | FF_STATION;
  // FF_UPLOAD without FF_STATION belongs to neither list, so the two predicates are not each
  // other's opposite.
  masters.flags = FF_UPLOAD;
  EXPECT_TRUE(IsReceiveListRecord(download));
  EXPECT_FALSE(IsSendListRecord(download));
  EXPECT_TRUE(IsSendListRecord(station));
  EXPECT_FALSE(IsReceiveListRecord(station));
  EXPECT_FALSE(IsReceiveListRecord(masters));
  EXPECT_FALSE(IsSendListRecord(masters));
}

TEST(RefusedFilesTest, SubstringsWithoutRegardToCase) {
  StationSettings conf;
  EXPECT_TRUE(IsAccepted("anything", conf));
  conf.refused_ids = {"ABC", "净值"};
  // The count is set apart from the list and limits how many entries are compared, so both have to
  // be changed together.
  conf.refused_count = 2;
  EXPECT_FALSE(IsAccepted("xabcx.txt", conf));
  EXPECT_FALSE(IsAccepted("基金净值.dbf", conf));
  // The pattern must occur unbroken: "ab_c" does not contain "abc".
  EXPECT_TRUE(IsAccepted("ab_c.txt", conf));
  conf.refused_count = 1;  // only the first counts
  EXPECT_TRUE(IsAccepted("基金净值.dbf", conf));
  conf.refused_ids = {""};
  EXPECT_FALSE(IsAccepted("every.txt", conf));
}

TEST(FileNamesTest, PlainNamesAndTemporaryCopyNames) {
  for (const char* bad : {"", ".", "..", "a/b", "/x", "..\\x", "x\\"}) EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  EXPECT_FALSE(IsPlainFileName(std::string_view("a\0b", 3)));
  for (const char* good : {"a", "...", ".hidden", "a..b", "报表.txt", "#LOG#"}) EXPECT_TRUE(IsPlainFileName(good)) << good;

  // Each stem its own: report.txt and report.dbf never share a copy.
  EXPECT_EQ(TempCopyName("report.txt", true), ".report.txt.gz.part");
  EXPECT_EQ(TempCopyName("report.txt", false), ".report.txt.part");
  EXPECT_EQ(TempCopyName("report.dbf", true), ".report.dbf.gz.part");
  for (const bool gzip : {false, true}) {
    EXPECT_TRUE(IsTempCopyName(TempCopyName("REP.txt", gzip)));
    EXPECT_TRUE(IsPlainFileName(TempCopyName("REP.txt", gzip)));
  }
  EXPECT_FALSE(IsTempCopyName("REP.txt.gz")) << "a name the master may list";
  EXPECT_EQ(BareFileName("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(BareFileName("c.txt"), "c.txt");
}

TEST(FileNamesTest, WireNamesStopAtTheirZeroOrOneByteShortOfTheField) {
  std::vector<uint8_t> field(kFileNameField, 'x');
  // With no zero in the field the name ends at 63 bytes, leaving out the last one.
  EXPECT_EQ(ReadWireName(field)->utf8, std::string(63, 'x'));
  field[3] = 0;
  EXPECT_EQ(ReadWireName(field)->gbk, "xxx");
  const std::vector<uint8_t> gbk = {0xBB, 0xF9, 0xBD, 0xF0, 0};  // 基金
  EXPECT_EQ(ReadWireName(gbk)->utf8, "基金");
  const std::vector<uint8_t> cut = {'a', 0xBB, 0};  // a lead byte without its trail
  // The zero ends the name right after 0xBB, so the GBK text is incomplete and the whole name is
  // rejected, not shortened to "a".
  EXPECT_FALSE(ReadWireName(cut));
}

}  // namespace
}  // namespace veltra
