#include "transfer/file_uploader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transfer/gunzip.h"
#include "tests/support/guarded_fifo.h"
#include "transfer/upload_test_fixture.h"

namespace veltra::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr uint16_t kId = 0x0102;
constexpr PacketFlags kPlainChunk = PF_CHECKSUM | PF_COMPRESS;              // 0x05
constexpr PacketFlags kPlainLast = PF_LAST | PF_CHECKSUM | PF_COMPRESS;     // 0x85
// Random bytes: deflate cannot shrink them, so the link is not asked to.
constexpr PacketFlags kPackedChunk = PF_CHECKSUM;                           // 0x04
constexpr PacketFlags kPackedLast = PF_LAST | PF_CHECKSUM;                  // 0x84
constexpr PacketFlags kGzipChunk = PF_CHECKSUM;                             // 0x04
constexpr PacketFlags kGzipLast = PF_LAST | PF_CHECKSUM;                    // 0x84

class FileUploaderTest : public UploadFixture {
 protected:
  // A send-folder file applied for by hand and listed back by the master.
  FileDirEntry Applied(std::string_view name, const Bytes& bytes, uint16_t id = kId, int64_t mtime = kFileTime) {
    PutFile(name, bytes, mtime);
    preparation_.StoreUploadSelection({std::string(name)});
    preparation_.MarkSelectionMade();
    preparation_.UploadSelectedFiles();
    const FileDirEntry application = Applications().back();
    ListBack(application, id);
    NewMessages();
    return application;
  }

  // Passes until the current upload has ended, at most limit of them.
  int PassesUntilUploadEnds(int limit = 100) {
    for (int pass = 1; pass <= limit; ++pass) {
      Pass();
      if (!Upload().upload_file) return pass;
    }
    return -1;
  }

  std::vector<std::pair<uint32_t, size_t>> OffsetsAndSizes() const {
    std::vector<std::pair<uint32_t, size_t>> out;
    for (const SentChunk& chunk : Chunks()) out.emplace_back(chunk.offset, chunk.data.size());
    return out;
  }
  std::vector<PacketFlags> ChunkFlags() const {
    std::vector<PacketFlags> out;
    for (const SentChunk& chunk : Chunks()) out.push_back(chunk.flags);
    return out;
  }
};

TEST_F(FileUploaderTest, TenThousandBytesGoInThreeChunksOnePerPass) {
  const Bytes file = RandomBytes(10000, 1);
  Applied("nav.dbf", file);
  Request(kId, 0);
  EXPECT_EQ(Pending().code, kAnswerUploadRequest);

  Pass();  // the answer and the first chunk
  Bytes begin(kHeaderSize, 0);
  begin[0] = TypeByte(PKT_FILE_BEGIN);
  begin[1] = 0x84;
  begin.insert(begin.end(), {0x02, 0x01, 0x01});
  ASSERT_EQ(sender_.OfType(PKT_FILE_BEGIN).size(), 1u);
  EXPECT_EQ(sender_.OfType(PKT_FILE_BEGIN)[0], begin);
  EXPECT_EQ(Chunks().size(), 1u);
  EXPECT_EQ(StatusOf(kId), FileStatus::Uploading);
  Pass();
  EXPECT_EQ(Chunks().size(), 2u);
  Pass();
  Pass();

  EXPECT_THAT(OffsetsAndSizes(), ElementsAre(std::pair<uint32_t, size_t>{0, 4074}, std::pair<uint32_t, size_t>{4074, 4074},
                                             std::pair<uint32_t, size_t>{8148, 1852}));
  EXPECT_THAT(ChunkFlags(), ElementsAre(kPackedChunk, kPackedChunk, kPackedLast));
  for (const Bytes& packet : sender_.OfType(PKT_FILE_DATA)) EXPECT_LE(packet.size(), 4096u);
  EXPECT_EQ(SentBytes(), file);
  EXPECT_EQ(Chunks()[0].id, kId);
  EXPECT_FALSE(Upload().upload_file);
  EXPECT_EQ(Upload().id, kNoUpload);
  // Still uploading until the master confirms.
  EXPECT_EQ(StatusOf(kId), FileStatus::Uploading);
  EXPECT_THAT(display_.send_progress, ElementsAre("开始上传文件NAV.DBF!", "正在发送文件 NAV.DBF ，已发 8148 字节（81%）      ",
                                                  "主站对文件 NAV.DBF 进行检查,请等待...."));
  EXPECT_THAT(display_.sent, ElementsAre("NAV.DBF"));
  EXPECT_THAT(NewMessages(), ElementsAre("开始上传文件NAV.DBF!", "主站对文件 NAV.DBF 进行检查,请等待...."));
}

// The link is asked to compress only chunks that deflate shrinks: tried on
// the first chunk and again every kCompressProbeChunks, so that a file
// turning from text to packed bytes goes plain from the next trial on.
TEST_F(FileUploaderTest, OnlyChunksThatDeflateShrinksAreSentForCompression) {
  const size_t text_chunks = kCompressProbeChunks + 6;
  Bytes file;
  while (file.size() < text_chunks * 4074) {
    const std::string line = "000001,1.0234,2026-12-22,";
    file.insert(file.end(), line.begin(), line.end());
  }
  file.resize(text_chunks * 4074);
  const Bytes packed = RandomBytes(kCompressProbeChunks * 4074, 9);
  file.insert(file.end(), packed.begin(), packed.end());
  Applied("mixed.txt", file);
  Request(kId);
  EXPECT_EQ(PassesUntilUploadEnds(200), static_cast<int>(text_chunks + kCompressProbeChunks));
  const std::vector<PacketFlags> flags = ChunkFlags();
  ASSERT_EQ(flags.size(), text_chunks + kCompressProbeChunks);
  EXPECT_EQ(SentBytes(), file);
  for (size_t i = 0; i < flags.size(); ++i) {
    // The trials fall on chunks 0, 64 and 128: the last finds packed bytes.
    const bool compressed = i < 2 * kCompressProbeChunks;
    const PacketFlags expected = i + 1 == flags.size() ? (compressed ? kPlainLast : kPackedLast)
                                                       : (compressed ? kPlainChunk : kPackedChunk);
    ASSERT_EQ(flags[i], expected) << i;
  }
}

// Deflate runs at a few tens of MB/s: beyond kMaxCompressedUploadSpeed it
// would be the upload's limit, so text goes plain there.
TEST_F(FileUploaderTest, TextIsSentForCompressionOnlyUpToTheSpeedDeflateKeepsUpWith) {
  const struct {
    int64_t speed;
    PacketFlags chunk, last;
  } cases[] = {
      {kDefaultMaxSpeed, kPlainChunk, kPlainLast},
      {kMaxCompressedUploadSpeed, kPlainChunk, kPlainLast},
      {kMaxCompressedUploadSpeed + 1, kPackedChunk, kPackedLast},
      {2000000000, kPackedChunk, kPackedLast},
  };
  const Bytes file = TextBytes(6000);
  uint16_t id = kId;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    ASSERT_TRUE(rate_.SetMaxSpeed(c.speed));
    const size_t before = ChunkFlags().size();
    Applied("speed" + std::to_string(id) + ".txt", file, id);
    Request(id++);
    PassesUntilUploadEnds();
    const std::vector<PacketFlags> flags = ChunkFlags();
    ASSERT_EQ(flags.size(), before + 2);
    EXPECT_EQ(flags[before], c.chunk);
    EXPECT_EQ(flags[before + 1], c.last);
  }
}

TEST_F(FileUploaderTest, ResumesAtTheRequestedOffsetWithoutTheStartLine) {
  const Bytes file = RandomBytes(10000, 2);
  Applied("nav.dbf", file);
  Request(kId, 4074);
  EXPECT_EQ(PassesUntilUploadEnds(), 2);
  EXPECT_THAT(OffsetsAndSizes(), ElementsAre(std::pair<uint32_t, size_t>{4074, 4074}, std::pair<uint32_t, size_t>{8148, 1852}));
  EXPECT_EQ(SentBytes(), Bytes(file.begin() + 4074, file.end()));
  EXPECT_THAT(NewMessages(), ElementsAre("主站对文件 NAV.DBF 进行检查,请等待...."));
}

TEST_F(FileUploaderTest, FileOfOneChunkIsSentAsTheLastChunk) {
  const Bytes file = RandomBytes(4074, 3);
  Applied("one.txt", file);
  Request(kId);
  EXPECT_EQ(PassesUntilUploadEnds(), 1);
  EXPECT_THAT(ChunkFlags(), ElementsAre(kPackedLast));
  EXPECT_EQ(SentBytes(), file);
  EXPECT_THAT(display_.send_progress, ElementsAre("开始上传文件ONE.TXT!", "主站对文件 ONE.TXT 进行检查,请等待...."));
  EXPECT_THAT(display_.sent, ElementsAre("ONE.TXT"));
  EXPECT_THAT(NewMessages(), ElementsAre("开始上传文件ONE.TXT!", "主站对文件 ONE.TXT 进行检查,请等待...."));
}

TEST_F(FileUploaderTest, FileChangedAfterItsApplicationIsAnsweredNotPresent) {
  const Bytes file = TextBytes(500);
  Applied("nav.dbf", file);
  // Saved again with the same content: still a change.
  PutFile("nav.dbf", file, kFileTime + 1);
  Request(kId);
  Pass(3);
  ASSERT_EQ(Begins().size(), 1u);
  EXPECT_EQ(Begins()[0].id, kId);
  EXPECT_EQ(Begins()[0].present, 0);
  EXPECT_THAT(Chunks(), IsEmpty());
  EXPECT_EQ(StatusOf(kId), FileStatus::Missing);
  EXPECT_EQ(Upload().id, kNoUpload);
  EXPECT_FALSE(Upload().upload_file);
  EXPECT_THAT(NewMessages(), ElementsAre("主站申请的文件NAV.DBF已经被修改，请重新上传新文件"));

  // The new version may be applied for.
  MutexLock hold(preparation_.transfer_lock());
  EXPECT_EQ(preparation_.CheckUpload(Send("nav.dbf").string(), true), UploadCheck::Allowed);
}

TEST_F(FileUploaderTest, FileGoneOrUnreadableIsAnsweredNotPresent) {
  Applied("gone.txt", TextBytes(10), kId);
  Applied("locked.txt", TextBytes(10), kId + 1);
  std::filesystem::remove(Send("gone.txt"));
  fs_.unreadable.insert(Send("locked.txt").string());

  Request(kId);
  Pass();
  Request(kId + 1);
  Pass();
  ASSERT_EQ(Begins().size(), 2u);
  EXPECT_EQ(Begins()[0].present, 0);
  EXPECT_EQ(Begins()[1].present, 0);
  EXPECT_EQ(StatusOf(kId), FileStatus::Missing);
  EXPECT_EQ(StatusOf(kId + 1), FileStatus::Missing);
  EXPECT_THAT(NewMessages(), ElementsAre("主站申请的文件GONE.TXT不存在，请重新上传新文件",
                                         "打开文件" + Send("locked.txt").string() + "失败,请检查文件是否存在.",
                                         "主站申请的文件LOCKED.TXT不存在，请重新上传新文件"));
}

// A source swapped for a FIFO after its application is never opened: the
// send thread would wait in the open, holding the transfer lock, and no
// begin would ever go out.
TEST_F(FileUploaderTest, SourceReplacedByAFifoIsAnsweredNotPresentWithoutWaiting) {
  Applied("swap.txt", test::TextBytes(10), kId);
  std::filesystem::remove(Send("swap.txt"));
  const test::GuardedFifo fifo(Send("swap.txt"));
  ASSERT_TRUE(fifo.made());
  Request(kId);
  Pass();
  ASSERT_EQ(Begins().size(), 1u);
  EXPECT_EQ(Begins()[0].present, 0);
  EXPECT_EQ(StatusOf(kId), FileStatus::Missing);
  EXPECT_THAT(NewMessages(), ElementsAre("主站申请上传的文件" + Send("swap.txt").string() +
                                             "不是普通文件(管道、设备或套接字)，不能上传",
                                         "主站申请的文件SWAP.TXT不存在，请重新上传新文件"));
  EXPECT_FALSE(fifo.released()) << "something waited on the FIFO";
}

TEST_F(FileUploaderTest, EmptyFileIsAnsweredPresentAndNoChunkIsSent) {
  Applied("empty.txt", Bytes());
  Request(kId);
  Pass(5);
  ASSERT_EQ(Begins().size(), 1u);
  EXPECT_EQ(Begins()[0].present, 1);
  EXPECT_THAT(Chunks(), IsEmpty());
  EXPECT_EQ(Upload().id, kId);
  EXPECT_TRUE(Upload().upload_file);
}

TEST_F(FileUploaderTest, NamesFromTheMasterOnlyNameFilesOfTheSendFolder) {
  WriteFile(dir_ / "secret.txt", "not for the master");
  for (const char* name : {"../secret.txt", "sub/x.txt", ".."}) {
    FileRecord record;
    record.name = name;
    record.wire_name = name;
    record.flags = FF_UPLOAD | FF_STATION;
    record.id = 9;
    record.size = 18;
    record.date = static_cast<int32_t>(*MTime(dir_ / "secret.txt"));
    Files().Clear();
    Files().Append(record);
    Request(9);
    Pass();
    EXPECT_EQ(Begins().back().present, 0) << name;
    EXPECT_EQ(StatusOf(9), FileStatus::Missing) << name;
    EXPECT_THAT(NewMessages(), ElementsAre(std::string("主站申请上传的文件") + name + "不是发送目录中的文件，拒绝上传!",
                                           std::string("主站申请的文件") + name + "不存在，请重新上传新文件"));
  }
  EXPECT_THAT(Chunks(), IsEmpty());
}

TEST_F(FileUploaderTest, MasterNamesFilesInUpperCaseAndFindsThemInAnyCase) {
  const Bytes file = TextBytes(3000);
  Applied("Fund_Nav.Txt", file);
  EXPECT_EQ(Record(kId)->name, "FUND_NAV.TXT");
  Request(kId);
  EXPECT_EQ(Upload().source_path, Send("Fund_Nav.Txt").string());
  PassesUntilUploadEnds();
  EXPECT_EQ(Begins()[0].present, 1);
  EXPECT_EQ(SentBytes(), file);
}

// ---- The gzip copy ----

TEST_F(FileUploaderTest, GzipCopyIsSentAndStaysUntilTheMasterConfirmsTheFile) {
  conf_.compress = true;
  const Bytes file = RandomBytes(12000, 4);  // random bytes barely compress: several chunks
  const FileDirEntry application = Applied("Data.bin", file);
  ASSERT_EQ(application.flags, FF_UPLOAD | FF_STATION | FF_GZIP);
  const std::filesystem::path copy = send_ / "gz" / "Data.bin.gz";
  const std::string copy_bytes = ReadFile(copy);
  ASSERT_EQ(copy_bytes.size(), application.gzipSize);

  Request(kId);
  Pass();
  EXPECT_EQ(Upload().source_path, copy.string());
  EXPECT_EQ(Upload().bytes_to_send, application.gzipSize);
  PassesUntilUploadEnds();

  const std::vector<PacketFlags> flags = ChunkFlags();
  ASSERT_EQ(flags.size(), 3u);
  EXPECT_THAT(flags, ElementsAre(kGzipChunk, kGzipChunk, kGzipLast));
  const Bytes sent = SentBytes();
  EXPECT_EQ(AsText(sent), copy_bytes);
  WriteFile(dir_ / "got.gz", AsText(sent));
  const std::unique_ptr<ReadableFile> reader = LocalFileSystem().OpenForRead((dir_ / "got.gz").string());
  ASSERT_TRUE(reader);
  std::unique_ptr<WritableFile> out = LocalFileSystem().Create((dir_ / "got").string());
  ASSERT_TRUE(GunzipToFile(*reader, out.get(), log_).ok());
  EXPECT_EQ(ReadFile(dir_ / "got"), AsText(file));

  // Sent, not yet confirmed: the master may still ask for bytes again (its
  // time-out, or a resume), and is served from the copy.
  ASSERT_TRUE(std::filesystem::exists(copy));
  clock_.SetNow(clock_.Now() + 5);
  Pass();
  ASSERT_TRUE(std::filesystem::exists(copy));
  sender_.sent.clear();
  const uint32_t again = static_cast<uint32_t>(copy_bytes.size() - 100);
  Request(kId, again);
  PassesUntilUploadEnds();
  ASSERT_EQ(Begins().size(), 1u);
  EXPECT_EQ(Begins()[0].present, 1);
  EXPECT_EQ(AsText(SentBytes()), copy_bytes.substr(again));

  Done(kId);
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(std::filesystem::exists(Send("Data.bin")));
  EXPECT_THAT(NewMessages(), Not(Contains(::testing::HasSubstr("删除临时压缩文件"))));
}

// An application the master answers at once, without asking for its data:
// the version is held already (its confirmation was lost with a connection,
// say) or refused. Its copy goes within a second; one the master has only
// listed stays.
TEST_F(FileUploaderTest, GzipCopyOfAnApplicationTheMasterSettlesAtOnceIsRemoved) {
  conf_.compress = true;
  const struct {
    const char* name;
    FileFlags master_flags;
    bool removed;
  } cases[] = {
      {"held.txt", FF_UPLOADED, true},
      {"refused.txt", FF_REJECTED, true},
      {"later.txt", FileFlags{}, false},
  };
  uint16_t id = 1;
  for (const auto& c : cases) {
    PutFile(c.name, TextBytes(5000));
    preparation_.StoreUploadSelection({c.name});
    preparation_.MarkSelectionMade();
    preparation_.UploadSelectedFiles();
    ListBack(Applications().back(), id++, c.master_flags);
  }
  Pass();
  clock_.SetNow(clock_.Now() + 1);
  Pass();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::filesystem::exists(send_ / "gz" / (std::string(c.name) + ".gz")), !c.removed);
    EXPECT_TRUE(std::filesystem::exists(Send(c.name)));
  }
}

// The master may confirm a file before the station has sent its last chunk
// (it held the bytes already): the upload ends there, and its copy goes once
// the upload has let go of it.
TEST_F(FileUploaderTest, GzipCopyConfirmedWhileItIsReadGoesOnlyAfterTheUpload) {
  conf_.compress = true;
  Applied("big.bin", RandomBytes(20000, 6));
  const std::filesystem::path copy = send_ / "gz" / "big.bin.gz";
  Request(kId);
  Pass(2);
  ASSERT_TRUE(Upload().upload_file);
  const size_t sent = Chunks().size();
  Done(kId);
  EXPECT_TRUE(std::filesystem::exists(copy));
  Pass();
  EXPECT_FALSE(Upload().upload_file);
  EXPECT_EQ(Chunks().size(), sent);
  EXPECT_EQ(StatusOf(kId), FileStatus::Uploaded);
  clock_.SetNow(clock_.Now() + 1);
  Pass();
  EXPECT_FALSE(std::filesystem::exists(copy));
}

// The confirmation of an earlier version leaves the copy of the file saved
// and applied for since.
TEST_F(FileUploaderTest, ConfirmationOfAnEarlierVersionKeepsTheNewerCopy) {
  conf_.compress = true;
  Applied("a.txt", TextBytes(3000), 1);
  const std::filesystem::path copy = send_ / "gz" / "a.txt.gz";
  Request(1);
  PassesUntilUploadEnds();
  Applied("a.txt", TextBytes(4000), 2, kFileTime + 60);
  Done(1);
  clock_.SetNow(clock_.Now() + 1);
  Pass();
  ASSERT_TRUE(std::filesystem::exists(copy));
  EXPECT_EQ(LocalFileSystem().Stat(copy.string())->mtime, kFileTime + 60);
  Done(2);
  EXPECT_FALSE(std::filesystem::exists(copy));
}

// Compress turned off since the copy was made: the plain application of the
// same file on the next connection removes it.
TEST_F(FileUploaderTest, PlainApplicationRemovesTheCopyOfAnEarlierGzipOne) {
  conf_.compress = true;
  Applied("a.txt", TextBytes(3000), 1);
  const std::filesystem::path copy = send_ / "gz" / "a.txt.gz";
  ASSERT_TRUE(std::filesystem::exists(copy));

  transfers_.ResetTransfers();
  conf_.compress = false;
  const FileDirEntry plain = Applied("a.txt", TextBytes(3000), 2);
  EXPECT_EQ(plain.flags, FF_UPLOAD | FF_STATION);
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(std::filesystem::exists(Send("a.txt")));
}

TEST_F(FileUploaderTest, ChangedGzipCopyIsAnsweredNotPresent) {
  conf_.compress = true;
  Applied("data.txt", TextBytes(3000));
  SetFileTime(send_ / "gz" / "data.txt.gz", kFileTime + 7);
  Request(kId);
  Pass();
  EXPECT_EQ(Begins()[0].present, 0);
  EXPECT_THAT(NewMessages(), ElementsAre("主站申请的压缩文件DATA.TXT.gz已经被修改，请修改源文件后重新上传文件"));

  // Gone, and its source saved again: nothing to make it again from.
  std::filesystem::remove(send_ / "gz" / "data.txt.gz");
  test::SetFileTime(send_ / "data.txt", kFileTime + 9);
  Request(kId);
  Pass();
  EXPECT_EQ(Begins()[1].present, 0);
  EXPECT_THAT(NewMessages(), ElementsAre("主站申请的压缩文件DATA.TXT.gz不存在，请修改源文件后重新上传文件"));
}

// The copies go when the station ends and when it starts, but the master
// may ask for an upload applied for before: a copy that is gone is made
// again from its unchanged source, byte for byte the copy applied for.
TEST_F(FileUploaderTest, GzipCopyGoneIsMadeAgainFromItsUnchangedSource) {
  conf_.compress = true;
  const Bytes file = test::TextBytes(30000);
  const FileDirEntry application = Applied("Again.txt", file);
  const std::filesystem::path copy = send_ / "gz" / "Again.txt.gz";
  const std::string applied_copy = test::ReadFile(copy);
  std::filesystem::remove(copy);
  Request(kId);
  PassesUntilUploadEnds();
  ASSERT_EQ(Begins().size(), 1u);
  EXPECT_EQ(Begins()[0].present, 1);
  EXPECT_EQ(test::AsText(SentBytes()), applied_copy);
  EXPECT_EQ(SentBytes().size(), application.gzipSize);
  EXPECT_THAT(NewMessages(), Contains("主站申请的压缩文件AGAIN.TXT.gz已不存在，由未修改的源文件重新生成"));
  EXPECT_EQ(test::MTime(send_ / "gz" / "AGAIN.TXT.gz"), kFileTime) << "stamped as the source";

  // It is the station's copy as any other: it goes once the master holds the file.
  Done(kId);
  EXPECT_FALSE(std::filesystem::exists(send_ / "gz" / "AGAIN.TXT.gz"));

  // A copy that comes out at another size than applied for (another zlib)
  // is not served as the version applied for.
  Record(kId)->gzip_size += 1;
  Record(kId)->status = FileStatus::Later;
  Request(kId);
  Pass();
  ASSERT_EQ(Begins().size(), 2u);
  EXPECT_EQ(Begins()[1].present, 0);
  EXPECT_FALSE(std::filesystem::exists(send_ / "gz" / "AGAIN.TXT.gz"));
}

// ---- The station's own items ----

TEST_F(FileUploaderTest, ConfigurationFileIsServedByteForByte) {
  const Bytes ini = TextBytes(6000);
  WriteFile(ini_, AsText(ini));
  SetFileTime(ini_, kFileTime - 12345);  // not the date the master lists
  ListItem(kIniItemName, 20, 0);
  Request(20);
  PassesUntilUploadEnds();
  ASSERT_EQ(Begins().size(), 1u);
  EXPECT_EQ(Begins()[0].present, 1);
  EXPECT_EQ(SentBytes(), ini);
  EXPECT_THAT(ChunkFlags(), ElementsAre(kPlainChunk, kPlainLast));
  // Listed without a size, it is confirmed with the size sent.
  NewMessages();
  Done(20);
  EXPECT_THAT(NewMessages(), ElementsAre("主站已确认收到文件#INI#（6000字节），上传完毕!"));
}

TEST_F(FileUploaderTest, DayLogIsServedAsItWasWhenAskedFor) {
  for (int i = 0; i < 200; ++i) log_.Log("一行日志 %d", i);
  const std::string log_path = log_.DayFilePath();
  const std::string at_request = ReadFile(log_path);
  ASSERT_GT(at_request.size(), 4074u);
  ListItem(kLogItemName, 21);
  EXPECT_EQ(Record(21)->date, 0);
  Request(21);
  Pass();
  // Lines written while it goes up stay out of this upload.
  log_.Log("上传中写的一行");
  PassesUntilUploadEnds();
  EXPECT_EQ(Begins()[0].present, 1);
  EXPECT_EQ(AsText(SentBytes()), at_request);
  // Uploaded at its last chunk, without the master's confirmation, and
  // without progress lines.
  EXPECT_EQ(StatusOf(21), FileStatus::Uploaded);
  EXPECT_THAT(display_.send_progress, IsEmpty());
  EXPECT_THAT(display_.sent, IsEmpty());
}

TEST_F(FileUploaderTest, SendFolderFileWithLogInItsNameSkipsTheVersionCheck) {
  const Bytes file = TextBytes(100);
  Applied("trade.log", file);
  PutFile("trade.log", file, kFileTime + 100);
  Request(kId);
  PassesUntilUploadEnds();
  EXPECT_EQ(Begins()[0].present, 1);
  EXPECT_EQ(SentBytes(), file);
}

// ---- Reading ahead ----

constexpr size_t kChunk = 4074;
constexpr size_t kBlock = kReadAheadChunks * kChunk;

// A block read is checked as a whole by the look at the file after it: a
// file changed by then (here: rewritten with other bytes, once the k-th read
// has returned) loses the whole block, and the chunks that left before come
// from blocks that passed the check. 40 chunks take three block reads.
TEST_F(FileUploaderTest, ChangeAfterABlockReadIsCaughtBeforeAnyByteOfTheBlockLeaves) {
  const Bytes file = RandomBytes(40 * kChunk, 20);
  const Bytes other = RandomBytes(file.size(), 21);
  for (int changed_at : {0, 1, 2, 3}) {
    SCOPED_TRACE(changed_at);
    const uint16_t id = static_cast<uint16_t>(kId + changed_at);
    sender_.sent.clear();
    Applied("nav" + std::to_string(changed_at) + ".dbf", file, id);
    const std::filesystem::path path = Send("nav" + std::to_string(changed_at) + ".dbf");
    fs_.reads = 0;
    fs_.after_read = [&](int read) {
      if (read == changed_at) {
        WriteFile(path, AsText(other));
        SetFileTime(path, kFileTime + 1);
      }
    };
    Request(id);
    PassesUntilUploadEnds(100);
    fs_.after_read = nullptr;
    if (changed_at == 0) {
      EXPECT_EQ(SentBytes(), file);
      EXPECT_EQ(fs_.reads, 3);
      EXPECT_THAT(ChunkFlags().back(), kPackedLast);
      continue;
    }
    const size_t blocks_sent = static_cast<size_t>(changed_at - 1);
    EXPECT_EQ(SentBytes(), Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(blocks_sent * kBlock)));
    EXPECT_EQ(fs_.reads, changed_at);
    ASSERT_EQ(Begins().size(), 2u);
    EXPECT_EQ(Begins()[1].present, 0);
    EXPECT_EQ(StatusOf(id), FileStatus::Missing);
    EXPECT_THAT(NewMessages(),
                Contains("文件NAV" + std::to_string(changed_at) + ".DBF在上传过程中被修改，放弃本次上传，文件稳定后将重新上传"));
  }
}

// A new request, even of the same item, reads from its own offset: here the
// file was rewritten in place between the requests, keeping its size and
// time, so only a new read can tell.
TEST_F(FileUploaderTest, RequestFromAnotherOffsetReadsTheFileAgain) {
  const Bytes file = RandomBytes(10 * kChunk, 22);
  const Bytes rewritten = RandomBytes(file.size(), 23);
  Applied("nav.dbf", file);
  Request(kId);
  Pass(2);
  ASSERT_EQ(Chunks().size(), 2u);
  PutFile("nav.dbf", rewritten);
  sender_.sent.clear();
  Request(kId, static_cast<uint32_t>(5 * kChunk));
  PassesUntilUploadEnds();
  EXPECT_EQ(Chunks().front().offset, 5 * kChunk);
  EXPECT_EQ(SentBytes(), Bytes(rewritten.begin() + 5 * kChunk, rewritten.end()));
}

// The day's log is not checked for changes and grows while it goes up: a
// block read after it grew still stops at the length answered.
TEST_F(FileUploaderTest, DayLogThatGrowsBetweenBlockReadsGoesUpAtItsAnsweredLength) {
  const std::string line(200, 'x');
  const std::string log_path = log_.DayFilePath();
  for (int i = 0; ReadFile(log_path).size() < 2 * kBlock + kChunk / 2; ++i) log_.Log("%d %s", i, line.c_str());
  const std::string at_request = ReadFile(log_path);
  ListItem(kLogItemName, 21);
  Request(21);
  Pass();
  for (int i = 0; i < 50; ++i) log_.Log("上传中写的一行 %s", line.c_str());
  ASSERT_GT(ReadFile(log_path).size(), at_request.size() + kChunk);
  PassesUntilUploadEnds();
  EXPECT_EQ(AsText(SentBytes()), at_request);
  EXPECT_THAT(ChunkFlags().back(), kPlainLast);
}

// The progress line is made for a chunk that moves the percentage, and for
// any chunk once 100 ms have passed since the last line: the texts are those
// a line for every chunk would show at those chunks.
TEST_F(FileUploaderTest, ProgressLinesAtEachPercentageAndEvery100Milliseconds) {
  constexpr size_t kChunks = 250;
  const Bytes file = RandomBytes(kChunks * kChunk, 24);
  const auto line = [&](size_t sent) {
    return "正在发送文件 BIG.DAT ，已发 " + std::to_string(sent) + " 字节（" + std::to_string(sent * 100 / file.size()) +
           "%）      ";
  };
  const struct {
    uint32_t ms_per_pass;
    bool every_chunk;
  } cases[] = {{0, false}, {kProgressTextSpacingMs, true}};
  uint16_t id = kId;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms_per_pass);
    display_.send_progress.clear();
    Applied("big.dat", file, id);
    Request(id++);
    for (size_t pass = 0; pass < kChunks; ++pass) {
      clock_.Advance(c.ms_per_pass);
      Pass();
    }
    ASSERT_FALSE(Upload().upload_file);
    std::vector<std::string> expected{"开始上传文件BIG.DAT!"};
    size_t last_percent = 100;  // none yet
    for (size_t sent = 2 * kChunk; sent < file.size(); sent += kChunk) {
      if (c.every_chunk || sent * 100 / file.size() != last_percent) expected.push_back(line(sent));
      last_percent = sent * 100 / file.size();
    }
    expected.push_back("主站对文件 BIG.DAT 进行检查,请等待....");
    EXPECT_EQ(display_.send_progress, expected);
    EXPECT_EQ(display_.send_progress.size(), c.every_chunk ? kChunks : 102u);
  }
}

// ---- The master's confirmation and stop ----

TEST_F(FileUploaderTest, ConfirmationDeletesOnlyTheConfirmedFilesFlagAndOnlyWithDeleteOk) {
  Applied("a.txt", TextBytes(10), 1);
  Applied("b.txt", TextBytes(10), 2);
  PutFlag("A.TXT.OK", kFileTime + 1);
  PutFlag("b.txt.ok", kFileTime + 1);

  NewMessages();
  Done(1);
  EXPECT_EQ(StatusOf(1), FileStatus::Uploaded);
  EXPECT_TRUE(std::filesystem::exists(Send("A.TXT.OK")));
  EXPECT_THAT(display_.send_progress, ElementsAre("文件 A.TXT 发送完毕"));
  EXPECT_THAT(NewMessages(), ElementsAre("主站已确认收到文件A.TXT（10字节），上传完毕!"));

  conf_.delete_ok_flag = true;
  Done(1);
  EXPECT_FALSE(std::filesystem::exists(Send("A.TXT.OK")));
  EXPECT_TRUE(std::filesystem::exists(Send("b.txt.ok")));
  EXPECT_TRUE(std::filesystem::exists(Send("a.txt")));
  EXPECT_THAT(NewMessages(), IsEmpty());

  // A file picked by hand has no flag.
  Done(1);
  EXPECT_THAT(NewMessages(), ElementsAre("删除文件A.TXT的ok标志失败"));

  // Unknown ids and download records are not touched.
  Done(99);
  Dir({Entry("down.txt", 5, FF_AUTO, 10)});
  Done(5);
  EXPECT_EQ(StatusOf(5), FileStatus::Need);
}

TEST_F(FileUploaderTest, FileSavedAgainBeforeTheConfirmationKeepsItsFlag) {
  conf_.delete_ok_flag = true;
  Applied("a.txt", TextBytes(10), 1);
  PutFile("a.txt", TextBytes(20), kFileTime + 60);
  PutFlag("a.txt.ok", kFileTime + 61);
  Done(1);
  EXPECT_TRUE(std::filesystem::exists(Send("a.txt.ok")));
  EXPECT_THAT(NewMessages(), ElementsAre("主站已确认收到文件A.TXT（10字节），上传完毕!",
                                         "文件A.TXT在上传后又被修改，保留其ok标志以便上传新版本"));
}

// Operators audit uploads from the log: each confirmed version leaves one
// line with its name and size (the plain file's, for a gzip upload), however
// often the master confirms it.
TEST_F(FileUploaderTest, ConfirmedUploadLeavesOneLineWithItsNameAndSize) {
  struct Case {
    const char* name;
    bool compress;
    uint16_t id;
    const char* line;
  };
  for (const Case& c : {Case{"plain.txt", false, 1, "主站已确认收到文件PLAIN.TXT（9000字节），上传完毕!"},
                        Case{"packed.txt", true, 2, "主站已确认收到文件PACKED.TXT（9000字节），上传完毕!"}}) {
    SCOPED_TRACE(c.name);
    conf_.compress = c.compress;
    Applied(c.name, TextBytes(9000), c.id);
    Request(c.id);
    ASSERT_GT(PassesUntilUploadEnds(), 0);
    EXPECT_THAT(NewMessages(), Contains(::testing::StartsWith("主站对文件 ")));
    Done(c.id);
    Done(c.id);
    EXPECT_THAT(NewMessages(), ElementsAre(c.line));
    EXPECT_EQ(StatusOf(c.id), FileStatus::Uploaded);
  }
}

TEST_F(FileUploaderTest, StopEndsTheCurrentUploadAndOnlyMarksAnother) {
  Applied("big.txt", RandomBytes(20000, 5), 1);
  Applied("other.txt", TextBytes(10), 2);
  Request(1);
  Pass();
  Stop(2);
  EXPECT_EQ(StatusOf(2), FileStatus::Stopped);
  EXPECT_EQ(Upload().id, 1);
  Pass();
  EXPECT_EQ(Chunks().size(), 2u);

  Stop(1);
  EXPECT_EQ(StatusOf(1), FileStatus::Stopped);
  EXPECT_EQ(Upload().id, kNoUpload);
  Pass();
  EXPECT_EQ(Chunks().size(), 2u);
  EXPECT_FALSE(Upload().upload_file);
  EXPECT_THAT(NewMessages(), ElementsAre("开始上传文件BIG.TXT!", "文件OTHER.TXT上传截至时间到，上传被主站中止",
                                         "文件BIG.TXT上传截至时间到，上传被主站中止"));
  EXPECT_EQ(display_.send_progress.back(), "文件BIG.TXT被主站中断上传");
}

TEST_F(FileUploaderTest, StopBeforeTheAnswerLeavesTheRequestUnanswered) {
  Applied("a.txt", TextBytes(10), 1);
  Request(1);
  Stop(1);
  Pass(2);
  EXPECT_THAT(Begins(), IsEmpty());
  EXPECT_THAT(Chunks(), IsEmpty());
}

// ---- Requests that overlap ----

TEST_F(FileUploaderTest, LaterRequestWhileAnEarlierWaitsIsServedWhole) {
  const Bytes a = RandomBytes(6000, 6);
  const Bytes b = RandomBytes(9000, 7);
  Applied("a.txt", a, 1);
  Applied("b.txt", b, 2);
  Request(1);
  Request(2);  // before the send thread has taken the first
  PassesUntilUploadEnds();
  ASSERT_EQ(Begins().size(), 1u);
  EXPECT_EQ(Begins()[0].id, 2);
  EXPECT_EQ(Begins()[0].present, 1);
  for (const SentChunk& chunk : Chunks()) EXPECT_EQ(chunk.id, 2);
  EXPECT_EQ(SentBytes(), b);
  EXPECT_EQ(StatusOf(1), FileStatus::Later);
}

TEST_F(FileUploaderTest, RequestDuringAnUploadRestartsAfterItsOwnBegin) {
  const Bytes a = RandomBytes(20000, 8);
  Applied("a.txt", a, 1);
  Request(1);
  Pass(2);
  // The master asks again from its own offset; and for an unknown id, which
  // changes nothing.
  Request(77);
  Request(1, 4074);
  // A chunk step before the answer sends nothing of the old run.
  static_cast<void>(uploader_.SendNextChunk());
  EXPECT_EQ(Chunks().size(), 2u);
  PassesUntilUploadEnds();
  EXPECT_THAT(SentTypes(), ElementsAre(PKT_FILE_DIR, PKT_FILE_BEGIN, PKT_FILE_DATA, PKT_FILE_DATA, PKT_FILE_BEGIN,
                                       PKT_FILE_DATA, PKT_FILE_DATA, PKT_FILE_DATA, PKT_FILE_DATA));
  const std::vector<SentChunk> chunks = Chunks();
  EXPECT_EQ(chunks[2].offset, 4074u);
  Bytes second;
  for (size_t i = 2; i < chunks.size(); ++i) second.insert(second.end(), chunks[i].data.begin(), chunks[i].data.end());
  EXPECT_EQ(second, Bytes(a.begin() + 4074, a.end()));
}

// ---- Faults ----

TEST_F(FileUploaderTest, ChunkThatCannotBeSentEndsTheUpload) {
  Applied("a.txt", RandomBytes(10000, 9), 1);
  Request(1);
  Pass();
  sender_.refuse = true;
  Pass();
  EXPECT_EQ(StatusOf(1), FileStatus::UploadFailed);
  EXPECT_FALSE(Upload().upload_file);
  sender_.refuse = false;
  Pass(3);
  EXPECT_EQ(Chunks().size(), 1u);
  EXPECT_THAT(NewMessages(), ElementsAre("开始上传文件A.TXT!", "发送文件失败!"));
  // The file may be applied for again.
  MutexLock hold(preparation_.transfer_lock());
  EXPECT_EQ(preparation_.CheckUpload(Send("a.txt").string(), true), UploadCheck::Allowed);
}

TEST_F(FileUploaderTest, AnswerThatCannotBeSentSendsNoData) {
  Applied("a.txt", TextBytes(100), 1);
  Request(1);
  sender_.refuse = true;
  EXPECT_EQ(uploader_.AnswerUploadRequest(), AnswerResult::NotSent);
  sender_.refuse = false;
  EXPECT_EQ(uploader_.AnswerUploadRequest(), AnswerResult::NothingToAnswer);
  Pass(2);
  EXPECT_THAT(Begins(), IsEmpty());
  EXPECT_THAT(Chunks(), IsEmpty());
}

// A connection lost in the middle of an upload: the file is applied for and
// sent again on the next connection, and its flag stays until the master
// has confirmed it.
TEST_F(FileUploaderTest, ConnectionLostMidUploadLosesNoFile) {
  conf_.delete_ok_flag = true;
  const Bytes file = RandomBytes(10000, 10);
  PutFile("nav.dbf", file);
  PutFlag("nav.dbf.ok", kFileTime + 1);
  LetSpacingPass();
  Pass();
  ASSERT_EQ(Applications().size(), 1u);
  ListBack(Applications()[0], 1);
  Request(1);
  Pass(2);
  ASSERT_EQ(Chunks().size(), 2u);

  // The link drops; the next connection attempt forgets the upload.
  transfers_.ResetTransfers();
  Pass();
  EXPECT_FALSE(Upload().upload_file);
  EXPECT_EQ(Chunks().size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(Send("nav.dbf.ok")));

  // The new connection: the scan applies again, the master lists it under a
  // new id and asks for the whole file.
  sender_.sent.clear();
  LetSpacingPass();
  Pass();
  ASSERT_EQ(Applications().size(), 1u);
  ListBack(Applications()[0], 40);
  Request(40);
  PassesUntilUploadEnds();
  EXPECT_EQ(SentBytes(), file);
  EXPECT_TRUE(std::filesystem::exists(Send("nav.dbf.ok")));
  Done(40);
  EXPECT_FALSE(std::filesystem::exists(Send("nav.dbf.ok")));
  EXPECT_TRUE(std::filesystem::exists(Send("nav.dbf")));
}

// ---- The master's rate ----

TEST_F(FileUploaderTest, UploadLimitSetsThePacketSizeAndThePassInterval) {
  EXPECT_EQ(rate_.PassInterval(), kDefaultPassInterval);
  Limit("MaxIPUpPktSize", "2048");
  Limit("MaxIPUpSpeed", "64000");
  EXPECT_EQ(rate_.PassInterval(), 256u);
  EXPECT_EQ(rate_.ChunkSize(), 2026u);

  const Bytes file = RandomBytes(5000, 11);
  Applied("a.txt", file, 1);
  Request(1);
  PassesUntilUploadEnds();
  EXPECT_THAT(OffsetsAndSizes(), ElementsAre(std::pair<uint32_t, size_t>{0, 2026}, std::pair<uint32_t, size_t>{2026, 2026},
                                             std::pair<uint32_t, size_t>{4052, 948}));
  EXPECT_EQ(SentBytes(), file);
  for (const Bytes& packet : sender_.OfType(PKT_FILE_DATA)) EXPECT_LE(packet.size(), 2048u);
}

struct LimitCase {
  const char* label;
  const char* name;
  const char* value;
  int32_t packet;  // MaxIPUpPktSize afterwards
  int64_t speed;
  uint32_t interval;
  bool refused;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.label; }

const LimitCase kLimitCases[] = {
    {"DefaultsRecomputed", "Other", "1", 4096, 64000, 512, false},
    {"PacketWithBlanksAndTail", "MaxIPUpPktSize", "  1024x", 1024, 64000, 128, false},
    {"SmallestPacket", "MaxIPUpPktSize", "23", 23, 64000, 2, false},
    {"PacketTooSmall", "MaxIPUpPktSize", "22", 4096, 64000, 512, true},
    {"PacketZero", "MaxIPUpPktSize", "0", 4096, 64000, 512, true},
    {"PacketNoDigits", "MaxIPUpPktSize", "abc", 4096, 64000, 512, true},
    {"PacketTooLarge", "MaxIPUpPktSize", "4097", 4096, 64000, 512, true},
    {"PacketHuge", "MaxIPUpPktSize", "99999999999999999999", 4096, 64000, 512, true},
    {"SpeedZero", "MaxIPUpSpeed", "0", 4096, 64000, 512, true},
    {"SpeedNegative", "MaxIPUpSpeed", "-5", 4096, 64000, 512, true},
    {"SpeedEmpty", "MaxIPUpSpeed", "", 4096, 64000, 512, true},
    {"SpeedFast", "MaxIPUpSpeed", "512000", 4096, 512000, 64, false},
    {"SpeedBeyondAMillisecondPerPass", "MaxIPUpSpeed", "100000000", 4096, 100000000, 1, false},
    {"SpeedOneBitASecondKeepsPassesASecondApart", "MaxIPUpSpeed", "1", 4096, 1, 1000, false},
    // Beyond 32 bits: a master lifting the limit on a fast line is obeyed,
    // not refused in favour of the last (or the default) speed.
    {"SpeedTenGigabits", "MaxIPUpSpeed", "10000000000", 4096, 10000000000, 1, false},
    {"SpeedBeyondTheFastestPace", "MaxIPUpSpeed", "99999999999999999999", 4096, kFastestPace, 1, false},
};

class UploadLimitTest : public FileUploaderTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(UploadLimitTest, BadValuesKeepThePreviousOne) {
  const LimitCase& c = GetParam();
  Limit(c.name, c.value);
  EXPECT_EQ(rate_.MaxPacketSize(), c.packet);
  EXPECT_EQ(rate_.MaxSpeed(), c.speed);
  EXPECT_EQ(rate_.PassInterval(), c.interval);
  EXPECT_EQ(Messages().size(), c.refused ? 1u : 0u);

  // Uploads go on whatever the master sent.
  const Bytes file = RandomBytes(300, 12);
  Applied("a.txt", file, 1);
  Request(1);
  PassesUntilUploadEnds(400);
  EXPECT_EQ(SentBytes(), file);
}

INSTANTIATE_TEST_SUITE_P(Cases, UploadLimitTest, ::testing::ValuesIn(kLimitCases),
                         [](const ::testing::TestParamInfo<LimitCase>& p) { return std::string(p.param.label); });

TEST_F(FileUploaderTest, RefusedLimitsAreLogged) {
  Limit("MaxIPUpPktSize", "5000");
  Limit("MaxIPUpSpeed", "0");
  EXPECT_THAT(Messages(), ElementsAre("主站设置的上传包长度MaxIPUpPktSize=5000无效（应在23至4096之间），仍使用4096",
                                      "主站设置的上传速度MaxIPUpSpeed=0无效（应大于0），仍使用64000"));
}

}  // namespace
}  // namespace veltra::test
