#include "transfer/file_receiver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "text/gbk_text.h"
#include "transfer/receive_test_fixture.h"

namespace veltra {

// Failed expectations name the verdict and the offset.
void PrintTo(const LocalCopy& copy, std::ostream* out) {
  *out << "verdict " << static_cast<int>(copy.verdict) << ", offset " << copy.offset;
}

}  // namespace veltra

namespace veltra::test {
namespace {

// "f<id>.txt", built by appending: GCC 12 misreads "literal" + std::string&& at -O3.
std::string NumberedName(uint16_t id) {
  std::string name = "f";
  name += std::to_string(id);
  name += ".txt";
  return name;
}

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::HasSubstr;
using ::testing::Not;

class FileReceiverTest : public ReceiveFixture {
 protected:
  // Lists one file and lets the send thread request it.
  void ListAndRequest(std::string_view name, uint16_t id, uint32_t size, FileFlags flags = kAuto,
                      uint32_t gzip_size = 0, uint8_t attributes = 0) {
    Dir({Entry(name, id, flags, size, gzip_size, kListedDate, attributes)});
    receiver_.RequestNextFile();
  }
};

Bytes Header(PacketType type) {
  Bytes header(kHeaderSize, 0);
  header[0] = TypeByte(type);
  header[1] = 0x84;
  return header;
}

TEST_F(FileReceiverTest, RequestPacketBytes) {
  WriteFile(Recv("a.txt"), std::string(0x0102, 'x'));
  SetFileTime(Recv("a.txt"), kListedDate);
  const std::string gbk = *Utf8ToGbk("净值a.txt");
  Dir({Entry("a.txt", 0x1234, kAuto, 0x010203), Entry(gbk, 0x0009, kAuto, 10)});
  receiver_.RequestNextFile();

  Bytes expected = Header(PKT_FILE_REQUEST);
  expected.insert(expected.end(), {0x34, 0x12, 0, 0, 0, 0});
  Bytes name(64, 0);
  std::copy_n("a.txt", 5, name.begin());
  expected.insert(expected.end(), name.begin(), name.end());
  expected.insert(expected.end(), {0x02, 0x01, 0, 0});
  ASSERT_EQ(sender_.sent.size(), 1u);
  EXPECT_EQ(sender_.sent[0], expected);
  EXPECT_EQ(sender_.sent[0].size(), 90u);
  EXPECT_EQ(StatusOf(0x1234), FileStatus::Requested);
  EXPECT_EQ(Receive().current_id, 0x1234);
  EXPECT_TRUE(Receive().activity.active());
  EXPECT_EQ(Receive().activity.last_step, clock_.Now());

  // Nothing more while a receive is under way.
  receiver_.RequestNextFile();
  EXPECT_EQ(sender_.sent.size(), 1u);

  // The name goes back to the master as the master spelt it, in GBK.
  Receive().current_id = kNoReceive;
  receiver_.RequestNextFile();
  ASSERT_EQ(sender_.sent.size(), 2u);
  EXPECT_EQ(LastRequest()->name, gbk);
  EXPECT_EQ(LastRequest()->offset, 0u);
}

TEST_F(FileReceiverTest, RequestSkipsWhatIsNotToBeFetchedAndWhatIsNewerHere) {
  WriteFile(Recv("newer.txt"), "123");
  SetFileTime(Recv("newer.txt"), kListedDate + 5);  // within 10 s: kept, but newer
  Dir({Entry("manual.txt", 1, FileFlags{}, 5), Entry("newer.txt", 2, kAuto, 5), Entry("up.txt", 3, kAuto | FF_UPLOAD, 5),
       Entry("next.txt", 4, kAuto, 5), Entry("after.txt", 5, kAuto, 5)});

  receiver_.RequestNextFile();
  ASSERT_EQ(sender_.sent.size(), 1u);
  EXPECT_EQ(LastRequest()->id, 4);
  EXPECT_EQ(StatusOf(2), FileStatus::Need);
  EXPECT_TRUE(std::filesystem::exists(Recv("newer.txt")));
}

TEST_F(FileReceiverTest, RequestThatCannotBeSentIsTriedAgainLater) {
  sender_.refuse = true;
  ListAndRequest("a.txt", 1, 5);
  EXPECT_THAT(Messages(), ElementsAre("发送a.txt文件请求失败!稍后自动发送"));
  EXPECT_EQ(StatusOf(1), FileStatus::Need);
  EXPECT_EQ(Receive().current_id, kNoReceive);

  sender_.refuse = false;
  receiver_.RequestNextFile();
  EXPECT_EQ(StatusOf(1), FileStatus::Requested);
}

struct ResumeCase {
  const char* label;
  std::optional<int> age;  // file time - listed date
  LocalCopy copy;
  bool kept;
};

class ResumeOffsetTest : public FileReceiverTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeOffsetTest, KeepsOnlyACopyOfTheListedTime) {
  const ResumeCase& c = GetParam();
  if (c.age) {
    WriteFile(Recv("f.txt"), "0123456789");
    SetFileTime(Recv("f.txt"), kListedDate + *c.age);
  }
  EXPECT_EQ(receiver_.ResumeOffset(Recv("f.txt").string(), kListedDate), c.copy);
  EXPECT_EQ(std::filesystem::exists(Recv("f.txt")), c.kept);
  EXPECT_THAT(Messages(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ResumeOffsetTest,
                         ::testing::Values(ResumeCase{"NoFile", std::nullopt, LocalCopy::ResumeFrom(0), false},
                                           ResumeCase{"SameTime", 0, LocalCopy::ResumeFrom(10), true},
                                           ResumeCase{"NewerByThree", 3, LocalCopy::Newer(), true},
                                           ResumeCase{"NewerByFive", 5, LocalCopy::Newer(), true},
                                           ResumeCase{"CutRightAfterItsBegin", 6, LocalCopy::ResumeFrom(10), true},
                                           ResumeCase{"NewerBySeven", 7, LocalCopy::Newer(), true},
                                           ResumeCase{"OlderByThree", -3, LocalCopy::ResumeFrom(0), false},
                                           ResumeCase{"NewerByOne", 1, LocalCopy::ResumeFrom(0), false},
                                           ResumeCase{"NewerByTwo", 2, LocalCopy::ResumeFrom(0), false},
                                           ResumeCase{"OlderByOne", -1, LocalCopy::ResumeFrom(0), false},
                                           ResumeCase{"OlderByTwo", -2, LocalCopy::ResumeFrom(0), false}),
                         [](const ::testing::TestParamInfo<ResumeCase>& p) { return std::string(p.param.label); });

TEST_F(FileReceiverTest, OlderCopyThatCannotBeDeletedIsPassedOver) {
  WriteFile(Recv("old.txt"), "x");
  SetFileTime(Recv("old.txt"), kListedDate - 5);
  fs_.undeletable.insert(Recv("old.txt").string());
  EXPECT_EQ(receiver_.ResumeOffset(Recv("old.txt").string(), kListedDate), LocalCopy::OldNotDeleted());
  EXPECT_THAT(NewMessages(), ElementsAre("收到新文件" + Recv("old.txt").string() + "，删除旧文件失败，请手工删除之！"));

  Dir({Entry("old.txt", 1, kAuto, 1), Entry("b.txt", 2, kAuto, 1)});
  receiver_.RequestNextFile();
  EXPECT_EQ(LastRequest()->id, 2);
}

TEST_F(FileReceiverTest, WholeReceiveConfirmsStampsAndShows) {
  const Bytes file = RandomBytes(2500, 1);
  ListAndRequest("a.txt", 0x0A0B, 2500);
  NewMessages();
  Begin(0x0A0B);
  EXPECT_EQ(StatusOf(0x0A0B), FileStatus::Receiving);
  EXPECT_EQ(MTime(Recv("a.txt")), kListedDate + 6);
  Data(0x0A0B, 0, std::span(file).first(1000));
  EXPECT_EQ(MTime(Recv("a.txt")), kListedDate);
  Data(0x0A0B, 1000, std::span(file).subspan(1000, 1499));
  EXPECT_THAT(sender_.OfType(PKT_FILE_DONE), IsEmpty());
  Data(0x0A0B, 2499, std::span(file).subspan(2499));

  Bytes done = Header(PKT_FILE_DONE);
  done.push_back(0x0B);
  done.push_back(0x0A);
  EXPECT_THAT(sender_.OfType(PKT_FILE_DONE), ElementsAre(done));
  EXPECT_EQ(ReadFile(Recv("a.txt")), AsText(file));
  EXPECT_EQ(MTime(Recv("a.txt")), kListedDate);
  EXPECT_EQ(StatusOf(0x0A0B), FileStatus::Received);
  EXPECT_EQ(Receive().current_id, kNoReceive);
  EXPECT_TRUE(Receive().activity.idle());
  EXPECT_FALSE(Receive().receive_file);
  EXPECT_THAT(NewMessages(), ElementsAre("开始接收文件 a.txt !", "文件a.txt接收完毕!"));
  // 2499 of 2500 bytes is 99 %, cut toward zero.
  EXPECT_THAT(display_.receive_progress,
              ElementsAre("正在接收文件a.txt ，已收1000 字节（40%）", "正在接收文件a.txt ，已收2499 字节（99%）",
                          "文件 a.txt 接收完毕"));
  EXPECT_THAT(display_.received, ElementsAre("a.txt"));
  EXPECT_THAT(host_.opened_files, IsEmpty());
}

// The metrics' counts: a file whole, its bytes and its time; a receive that
// fails (more data than listed) counts once, and the count stays through a
// new connection's reset.
TEST_F(FileReceiverTest, CountsForTheMetrics) {
  const Bytes file = RandomBytes(2500, 1);
  clock_.SetNow(kListedDate + 100);
  ListAndRequest("a.txt", 1, 2500);
  Serve(1, file, 0);
  ListAndRequest("b.txt", 2, 10);
  Begin(2);
  Data(2, 0, std::span(file).first(11));
  transfers_.ResetTransfers();
  const TransferCounters::Totals totals = transfers_.counters.Read();
  EXPECT_EQ(totals.files_received, 1u);
  EXPECT_EQ(totals.bytes_received, 2500u);
  EXPECT_EQ(totals.last_received_at, kListedDate + 100);
  EXPECT_EQ(totals.failed_receives, 1u);
  EXPECT_EQ(totals.files_sent, 0u);
}

// A large file's thousands of chunks make a progress line only when the
// percentage moves or a tenth of a second has passed.
TEST_F(FileReceiverTest, ProgressIsShownWhenItsPercentageMovesOrATenthOfASecondHasPassed) {
  ListAndRequest("big.dat", 1, 100000);
  Begin(1);
  Data(1, 0, Bytes(300, 'a'));
  Data(1, 300, Bytes(300, 'a'));
  clock_.Advance(100);
  Data(1, 600, Bytes(300, 'a'));
  Data(1, 900, Bytes(200, 'a'));
  EXPECT_THAT(display_.receive_progress,
              ElementsAre("正在接收文件big.dat ，已收300 字节（0%）", "正在接收文件big.dat ，已收900 字节（0%）",
                          "正在接收文件big.dat ，已收1100 字节（1%）"));
}

TEST_F(FileReceiverTest, ConfirmationThatCannotBeSentStillLeavesTheFileReceived) {
  ListAndRequest("a.txt", 1, 3);
  Begin(1);
  sender_.refuse = true;
  Data(1, 0, Bytes{1, 2, 3});
  EXPECT_THAT(Messages(), Contains("发送文件接受确认包失败!"));
  EXPECT_EQ(StatusOf(1), FileStatus::Received);
}

TEST_F(FileReceiverTest, NoticeFileIsOpenedOnceItHasArrived) {
  ListAndRequest("notice.txt", 1, 3, kAuto, 0, FA_OPEN);
  Begin(1);
  Data(1, 0, Bytes{1, 2, 3});
  EXPECT_THAT(host_.opened_files, ElementsAre(Recv("notice.txt").string()));

  host_.open_succeeds = false;
  ListAndRequest("notice2.txt", 2, 1, kAuto, 0, FA_OPEN);
  Begin(2);
  Data(2, 0, Bytes{1});
  EXPECT_THAT(Messages(), Contains("收到通知文件" + Recv("notice2.txt").string() + "，打开失败。"));
}

TEST_F(FileReceiverTest, NoticeFileWithoutAnOpenerIsOnlyLoggedWithItsPlace) {
  host_.has_opener = false;
  ListAndRequest("notice.txt", 1, 3, kAuto, 0, FA_OPEN);
  Begin(1);
  Data(1, 0, Bytes{1, 2, 3});
  EXPECT_THAT(host_.opened_files, IsEmpty());
  EXPECT_THAT(Messages(), Contains("收到通知文件，保存在" + Recv("notice.txt").string()));
  EXPECT_THAT(Messages(), Not(Contains(HasSubstr("打开失败"))));
}

TEST_F(FileReceiverTest, MasterSaysTheFileDoesNotExist) {
  ListAndRequest("gone.txt", 1, 3);
  Begin(1, 0);
  EXPECT_THAT(Messages(), Contains("主站应答：文件gone.txt不存在!"));
  EXPECT_EQ(StatusOf(1), FileStatus::Need);
  EXPECT_FALSE(Record(1)->flags.Has(FF_AUTO));
  EXPECT_EQ(Receive().current_id, kNoReceive);
  EXPECT_FALSE(std::filesystem::exists(Recv("gone.txt")));
  receiver_.RequestNextFile();
  EXPECT_EQ(sender_.OfType(PKT_FILE_REQUEST).size(), 1u);
}

TEST_F(FileReceiverTest, FileThatCannotBeOpenedEndsTheReceive) {
  conf_.receive_folder = (dir_ / "missing").string() + "/";
  ListAndRequest("a.txt", 1, 3);
  Begin(1);
  EXPECT_THAT(Messages(), Contains("打开或创建文件 " + (dir_ / "missing" / "a.txt").string() +
                                   " 失败,请检查配置信息是否正确!"));
  EXPECT_EQ(StatusOf(1), FileStatus::Need);
  EXPECT_EQ(Receive().current_id, kNoReceive);
  EXPECT_TRUE(Receive().activity.idle());
}

// Whatever is under the name but a plain file (a folder, a FIFO, a link) is
// neither written into, nor waited on, nor removed; the file is not asked
// for again on this connection.
TEST_F(FileReceiverTest, PathThatIsNotAFileEndsTheReceive) {
  const std::filesystem::path outside = dir_ / "outside.txt";
  test::WriteFile(outside, "keep me");
  enum class Kind { Folder, Fifo, Link };
  uint16_t id = 1;
  for (const Kind kind : {Kind::Folder, Kind::Fifo, Kind::Link}) {
    const std::string name = std::to_string(id) + ".txt";
    SCOPED_TRACE(name);
    if (kind == Kind::Folder) {
      std::filesystem::create_directories(Recv(name));
    } else if (kind == Kind::Fifo) {
      ASSERT_EQ(mkfifo(Recv(name).c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink(outside, Recv(name));
    }
    Dir({Entry(name, id, kAuto, 3)});
    NewMessages();
    Begin(id);  // the master may begin a file unasked
    EXPECT_THAT(NewMessages(), ElementsAre("文件" + name + "的本地路径" + Recv(name).string() +
                                           "不是普通文件(链接、管道或设备)，不接收该文件!"));
    EXPECT_EQ(StatusOf(id), FileStatus::Need);
    EXPECT_EQ(Receive().current_id, kNoReceive);
    Data(id, 0, test::RandomBytes(3, 1));
    const size_t requests = sender_.OfType(PKT_FILE_REQUEST).size();
    receiver_.RequestNextFile();
    EXPECT_EQ(sender_.OfType(PKT_FILE_REQUEST).size(), requests) << "not asked for again";
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(Recv(name))));
    ++id;
  }
  EXPECT_EQ(test::ReadFile(outside), "keep me");
}

TEST_F(FileReceiverTest, TimesThatCannotBeSetDoNotStopTheReceive) {
  ListAndRequest("a.txt", 1, 4);
  fs_.fail_set_times = true;
  Begin(1);
  Data(1, 0, Bytes{1, 2});
  fs_.fail_set_times = false;
  Data(1, 2, Bytes{3, 4});
  EXPECT_THAT(Messages(), Contains("fail to change time in begin"));
  EXPECT_EQ(StatusOf(1), FileStatus::Received);
  EXPECT_EQ(MTime(Recv("a.txt")), kListedDate);
}

TEST_F(FileReceiverTest, DataForAnotherIdOrWithoutAReceiveIsDroppedSilently) {
  Dir({Entry("a.txt", 1, kAuto, 10), Entry("b.txt", 2, kAuto, 10)});
  Data(1, 0, Bytes(10, 'x'));  // nothing under way
  receiver_.RequestNextFile();
  Data(1, 0, Bytes(10, 'x'));  // requested, no begin yet: no file to write into
  Begin(1);
  NewMessages();
  Data(2, 0, Bytes(10, 'y'));
  EXPECT_EQ(std::filesystem::file_size(Recv("a.txt")), 0u);
  EXPECT_FALSE(std::filesystem::exists(Recv("b.txt")));
  EXPECT_THAT(NewMessages(), IsEmpty());
  EXPECT_EQ(StatusOf(1), FileStatus::Receiving);
  EXPECT_EQ(StatusOf(2), FileStatus::Need);
}

TEST_F(FileReceiverTest, GapEndsTheReceiveAndTheNextRequestResumesFromTheLength) {
  const Bytes file = RandomBytes(3000, 2);
  ListAndRequest("a.txt", 1, 3000);
  Begin(1);
  Data(1, 0, std::span(file).first(1000));
  Data(1, 2000, std::span(file).subspan(2000));  // 1000..1999 lost on the way
  EXPECT_EQ(StatusOf(1), FileStatus::Need);
  EXPECT_EQ(Receive().current_id, kNoReceive);
  EXPECT_EQ(std::filesystem::file_size(Recv("a.txt")), 1000u);
  EXPECT_EQ(MTime(Recv("a.txt")), kListedDate);

  // Asked for again once its pause is over.
  receiver_.RequestNextFile();
  EXPECT_EQ(sender_.OfType(PKT_FILE_REQUEST).size(), 1u);
  clock_.Advance(1000);
  receiver_.RequestNextFile();
  EXPECT_EQ(LastRequest()->offset, 1000u);
  Serve(1, file, 1000);
  EXPECT_EQ(StatusOf(1), FileStatus::Received);
  EXPECT_EQ(ReadFile(Recv("a.txt")), AsText(file));
}

// Chunks from an offset the file already holds replace what is there instead
// of being appended a second time.
TEST_F(FileReceiverTest, RepeatedChunksAreNotDoubled) {
  const Bytes file = RandomBytes(3000, 3);
  WriteFile(Recv("a.txt"), AsText(Bytes(file.begin(), file.begin() + 1700)));
  SetFileTime(Recv("a.txt"), kListedDate);
  ListAndRequest("a.txt", 1, 3000);
  EXPECT_EQ(LastRequest()->offset, 1700u);
  Serve(1, file, 1000);  // the master starts again further back
  EXPECT_EQ(StatusOf(1), FileStatus::Received);
  EXPECT_EQ(ReadFile(Recv("a.txt")), AsText(file));
}

TEST_F(FileReceiverTest, BeginForAnotherFileAbandonsTheFirst) {
  Dir({Entry("a.txt", 1, kAuto, 100), Entry("b.txt", 2, kAuto, 5)});
  receiver_.RequestNextFile();
  Begin(1);
  Data(1, 0, Bytes(40, 'a'));
  Begin(2);
  EXPECT_EQ(StatusOf(1), FileStatus::Need);
  EXPECT_EQ(StatusOf(2), FileStatus::Receiving);
  EXPECT_EQ(Receive().current_id, 2);
  Data(2, 0, Bytes(5, 'b'));
  EXPECT_EQ(StatusOf(2), FileStatus::Received);
  EXPECT_EQ(std::filesystem::file_size(Recv("a.txt")), 40u);

  receiver_.RequestNextFile();
  EXPECT_EQ(LastRequest()->id, 1);
  EXPECT_EQ(LastRequest()->offset, 40u);
}

TEST_F(FileReceiverTest, BeginForAnotherFileWhileARequestWaitsLeavesTheRequestedRecord) {
  Dir({Entry("a.txt", 1, kAuto, 100), Entry("b.txt", 2, kAuto, 5)});
  receiver_.RequestNextFile();
  Begin(2);
  EXPECT_EQ(StatusOf(1), FileStatus::Requested);
  EXPECT_EQ(StatusOf(2), FileStatus::Receiving);
}

TEST_F(FileReceiverTest, BeginForAnUnknownIdIsIgnored) {
  ListAndRequest("a.txt", 1, 100);
  Begin(9);
  EXPECT_EQ(Receive().current_id, 1);
  EXPECT_EQ(StatusOf(1), FileStatus::Requested);
}

TEST_F(FileReceiverTest, ShortPacketsAreDropped) {
  ListAndRequest("a.txt", 1, 100);
  const Bytes two = {1, 0};
  receiver_.OnFileBegin(Decoded(PKT_FILE_BEGIN, two));
  receiver_.OnFileData(Decoded(PKT_FILE_DATA, Bytes{1, 0, 0, 0, 0}));
  EXPECT_EQ(StatusOf(1), FileStatus::Requested);
  EXPECT_THAT(Messages(), IsEmpty());  // file-only lines
}

TEST_F(FileReceiverTest, WatchdogEndsASilentReceiveAfterSixtySeconds) {
  ListAndRequest("a.txt", 1, 100);
  Begin(1);
  Data(1, 0, Bytes(30, 'a'));
  const int64_t last = Receive().activity.last_step;
  NewMessages();

  receiver_.CheckReceiveTimeout(last + 60);
  EXPECT_EQ(StatusOf(1), FileStatus::Receiving);
  EXPECT_THAT(NewMessages(), IsEmpty());

  clock_.SetNow(last + 61);
  receiver_.CheckReceiveTimeout(clock_.Now());
  EXPECT_THAT(NewMessages(), ElementsAre("文件a.txt接收超时!稍候系统将重新申请。",
                                         "文件a.txt第1次接收失败，1秒后（06:14:22）重新申请"));
  EXPECT_EQ(StatusOf(1), FileStatus::Need);
  EXPECT_EQ(Receive().current_id, kNoReceive);
  EXPECT_TRUE(Receive().activity.idle());
  EXPECT_FALSE(Receive().receive_file);
  EXPECT_EQ(MTime(Recv("a.txt")), kListedDate);

  receiver_.CheckReceiveTimeout(clock_.Now() + 1000);
  EXPECT_THAT(NewMessages(), IsEmpty());
  clock_.Advance(1000);
  receiver_.RequestNextFile();
  EXPECT_EQ(LastRequest()->offset, 30u);
}

// A begin without data leaves the file stamped date + 6; the watchdog stamps
// it with the date, so the next request starts it from its length, 0.
TEST_F(FileReceiverTest, BeginWithoutDataIsRequestedAgainFromItsLength) {
  ListAndRequest("a.txt", 1, 100);
  Begin(1);
  EXPECT_EQ(MTime(Recv("a.txt")), kListedDate + 6);
  receiver_.CheckReceiveTimeout(clock_.Now() + 61);
  EXPECT_EQ(MTime(Recv("a.txt")), kListedDate);
  clock_.Advance(1000);
  receiver_.RequestNextFile();
  EXPECT_EQ(sender_.OfType(PKT_FILE_REQUEST).size(), 2u);
  EXPECT_EQ(LastRequest()->offset, 0u);
}

// A request from the file's end leaves the master nothing to send: its begin,
// with no data after it, completes the file as its last chunk would (stamped,
// synced, unpacked, delivered, confirmed), and the next file is due at once.
// The master's empty last chunk, if one follows, finds nothing to do.
TEST_F(FileReceiverTest, BeginForARequestFromTheEndCompletesTheFile) {
  const Bytes plain = TextBytes(5000);
  struct Case {
    const char* what;
    bool gzip;
    bool atomic;
    bool empty;
  };
  for (const Case& c : {Case{"an empty file", false, false, true}, Case{"a whole plain copy", false, false, false},
                        Case{"a whole gzip copy", true, false, false},
                        Case{"a whole temporary copy", false, true, false},
                        Case{"a whole temporary gzip copy", true, true, false}}) {
    SCOPED_TRACE(c.what);
    ReceiveStation s;
    s.conf_.atomic_delivery = c.atomic;
    const Bytes file = c.empty ? Bytes{} : plain;
    const Bytes wire = c.gzip ? GzipBytes(file, s.dir_ / "scratch.gz") : file;
    s.Dir({Entry("w.txt", 1, c.gzip ? kAutoGzip : kAuto, static_cast<uint32_t>(file.size()),
                 c.gzip ? static_cast<uint32_t>(wire.size()) : 0u),
           Entry("next.txt", 2, kAuto, 3)});
    // The copy a transfer cut after its last bytes leaves, found at the request.
    if (!c.empty) {
      const std::filesystem::path copy = s.receiver_.LocalPath(*s.Record(1));
      WriteFile(copy, AsText(wire));
      SetFileTime(copy, kListedDate);
    }
    s.receiver_.RequestNextFile();
    if (c.gzip) {
      // A whole gzip copy is not asked for at all: it is unpacked and
      // confirmed, and the next file is asked for.
      EXPECT_EQ(s.LastRequest()->id, 2);
      EXPECT_EQ(s.StatusOf(1), FileStatus::Received);
      EXPECT_EQ(s.sender_.OfType(PKT_FILE_DONE).size(), 1u);
      EXPECT_EQ(test::ReadFile(s.Recv("w.txt")), test::AsText(file));
      continue;
    }
    ASSERT_EQ(s.LastRequest()->id, 1);
    EXPECT_EQ(s.LastRequest()->offset, wire.size());
    s.NewMessages();

    s.Begin(1);
    EXPECT_THAT(s.NewMessages(), ElementsAre("开始接收文件 w.txt !", "文件w.txt接收完毕!"));
    EXPECT_EQ(s.StatusOf(1), FileStatus::Received);
    EXPECT_EQ(s.sender_.OfType(PKT_FILE_DONE).size(), 1u);
    EXPECT_EQ(ReadFile(s.Recv("w.txt")), AsText(file));
    EXPECT_EQ(MTime(s.Recv("w.txt")), kListedDate);
    EXPECT_EQ(std::filesystem::directory_iterator(s.recv_)->path().filename(), "w.txt") << "no other copy is left";
    EXPECT_EQ(s.Receive().current_id, kNoReceive);

    s.Data(1, static_cast<uint32_t>(wire.size()), Bytes{});
    EXPECT_EQ(s.sender_.OfType(PKT_FILE_DONE).size(), 1u);
    s.receiver_.RequestNextFile();
    EXPECT_EQ(s.LastRequest()->id, 2);
  }
}

// A begin the station did not ask for is followed by its data, even over a
// whole copy: the copy is not taken for the master's file.
TEST_F(FileReceiverTest, BeginUnaskedOverAWholeCopyWaitsForItsData) {
  WriteFile(Recv("w.txt"), "12345");
  SetFileTime(Recv("w.txt"), kListedDate);
  Dir({Entry("w.txt", 1, kAuto, 5)});
  ASSERT_EQ(StatusOf(1), FileStatus::Received);
  Begin(1);
  EXPECT_THAT(sender_.OfType(PKT_FILE_DONE), IsEmpty());
  EXPECT_EQ(StatusOf(1), FileStatus::Receiving);
  Data(1, 0, Bytes{'a', 'b', 'c', 'd', 'e'});
  EXPECT_EQ(sender_.OfType(PKT_FILE_DONE).size(), 1u);
  EXPECT_EQ(ReadFile(Recv("w.txt")), "abcde");
}

TEST_F(FileReceiverTest, WatchdogAlsoEndsARequestThatWasNeverBegun) {
  ListAndRequest("a.txt", 1, 100);
  clock_.SetNow(clock_.Now() + 61);
  receiver_.CheckReceiveTimeout(clock_.Now());
  EXPECT_EQ(StatusOf(1), FileStatus::Need);
  EXPECT_FALSE(std::filesystem::exists(Recv("a.txt")));
}

TEST_F(FileReceiverTest, GzipTransferIsUnpackedByteIdentical) {
  const Bytes plain = TextBytes(100000);
  const Bytes gzip = GzipBytes(plain, dir_ / "scratch.gz");
  ListAndRequest("report.txt", 5, static_cast<uint32_t>(plain.size()), kAutoGzip,
                 static_cast<uint32_t>(gzip.size()), FA_OPEN);
  Serve(5, gzip, LastRequest()->offset, 4074);

  EXPECT_EQ(StatusOf(5), FileStatus::Received);
  EXPECT_EQ(test::ReadFile(Recv("report.txt")), test::AsText(plain));
  EXPECT_EQ(test::MTime(Recv("report.txt")), kListedDate);
  EXPECT_FALSE(std::filesystem::exists(GzipCopy("report.txt")));
  EXPECT_THAT(host_.opened_files, ElementsAre(Recv("report.txt").string()));
  EXPECT_EQ(display_.receive_progress.back(), "文件 report.txt 接收完毕");
}

TEST_F(FileReceiverTest, TwoGzipFilesPassThroughTheSameGzipFileOneAfterTheOther) {
  const Bytes txt = TextBytes(20000);
  const Bytes dbf = RandomBytes(9000, 4);
  const Bytes txt_gz = GzipBytes(txt, dir_ / "scratch.gz");
  const Bytes dbf_gz = GzipBytes(dbf, dir_ / "scratch.gz");
  Dir({Entry("report.txt", 1, kAutoGzip, static_cast<uint32_t>(txt.size()), static_cast<uint32_t>(txt_gz.size())),
       Entry("report.dbf", 2, kAutoGzip, static_cast<uint32_t>(dbf.size()), static_cast<uint32_t>(dbf_gz.size()))});
  receiver_.RequestNextFile();
  EXPECT_EQ(LastRequest()->id, 1);
  Serve(1, txt_gz, 0);
  receiver_.RequestNextFile();
  EXPECT_EQ(LastRequest()->id, 2);
  EXPECT_EQ(LastRequest()->offset, 0u);
  Serve(2, dbf_gz, 0);

  EXPECT_EQ(test::ReadFile(Recv("report.txt")), test::AsText(txt));
  EXPECT_EQ(test::ReadFile(Recv("report.dbf")), test::AsText(dbf));
  EXPECT_FALSE(std::filesystem::exists(GzipCopy("report.txt")));
}

// Bad gzip data are a failed transfer: not confirmed, nothing left, and
// fetched again from the start.
TEST_F(FileReceiverTest, CorruptGzipTransferIsNotReceivedAndLeavesNoPlainFile) {
  const Bytes plain = TextBytes(30000);
  Bytes gzip = GzipBytes(plain, dir_ / "scratch.gz");
  gzip[gzip.size() / 2] ^= 0x55;
  ListAndRequest("bad.txt", 1, static_cast<uint32_t>(plain.size()), kAutoGzip, static_cast<uint32_t>(gzip.size()),
                 FA_OPEN);
  Serve(1, gzip, 0);

  EXPECT_THAT(Messages(), Contains("文件bad.txt解压失败!"));
  EXPECT_EQ(StatusOf(1), FileStatus::Need);
  EXPECT_FALSE(std::filesystem::exists(Recv("bad.txt")));
  EXPECT_FALSE(std::filesystem::exists(GzipCopy("bad.txt")));
  EXPECT_THAT(display_.received, IsEmpty());
  EXPECT_THAT(host_.opened_files, IsEmpty());
  EXPECT_THAT(sender_.OfType(PKT_FILE_DONE), IsEmpty());
  receiver_.RequestNextFile();
  EXPECT_EQ(LastRequest()->offset, 0u);
}

TEST_F(FileReceiverTest, GzipFileThatIsNotGzipIsNotReceived) {
  const Bytes not_gzip = TextBytes(500);
  ListAndRequest("raw.txt", 1, 500, kAutoGzip, 500);
  Serve(1, not_gzip, 0);
  EXPECT_EQ(StatusOf(1), FileStatus::Need);
  EXPECT_FALSE(std::filesystem::exists(Recv("raw.txt")));
  EXPECT_THAT(Messages(), Contains("文件raw.txt解压失败!"));
}

TEST_F(FileReceiverTest, GzipFileThatCannotBeDeletedKeepsTheFileReceivedButUnopened) {
  const Bytes gzip = GzipBytes(TextBytes(100), dir_ / "scratch.gz");
  ListAndRequest("n.txt", 1, 100, kAutoGzip, static_cast<uint32_t>(gzip.size()), FA_OPEN);
  fs_.undeletable.insert(GzipCopy("n.txt").string());
  Serve(1, gzip, 0);
  EXPECT_EQ(StatusOf(1), FileStatus::Received);
  EXPECT_THAT(Messages(), Contains("删除GZ文件失败!"));
  EXPECT_THAT(host_.opened_files, IsEmpty());
  EXPECT_THAT(display_.received, ElementsAre("n.txt"));
}

TEST_F(FileReceiverTest, CloseErrorAtTheEndIsNotAReceivedFile) {
  ListAndRequest("a.txt", 1, 3);
  Begin(1);
  fs_.fail_close = true;
  Data(1, 0, Bytes{1, 2, 3});
  EXPECT_THAT(Messages(), Contains("关闭文件" + Recv("a.txt").string() + "失败!"));
  EXPECT_EQ(StatusOf(1), FileStatus::Need);
  EXPECT_THAT(sender_.OfType(PKT_FILE_DONE), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(Recv("a.txt")));
}

TEST_F(FileReceiverTest, OldFileRequestBytes) {
  transfers_.HandOverOldFileRequest("基金.txt", 20071012);
  receiver_.SendOldFileRequest();

  Bytes expected = Header(PKT_FILE_REQUEST);
  expected.insert(expected.end(), {0xFF, 0xFF});
  Bytes date(4);
  EncodeFixed32(date.data(), 20071012);
  expected.insert(expected.end(), date.begin(), date.end());
  Bytes name(64, 0);
  const std::string gbk = *Utf8ToGbk("基金.txt");
  std::copy(gbk.begin(), gbk.end(), name.begin());
  expected.insert(expected.end(), name.begin(), name.end());
  for (int i = 0; i < 4; ++i) expected.push_back(0);
  ASSERT_EQ(sender_.sent.size(), 1u);
  EXPECT_EQ(sender_.sent[0], expected);
  EXPECT_EQ(Pending().code, kNoAction);
  EXPECT_TRUE(Files().empty());

  receiver_.SendOldFileRequest();  // taken already
  EXPECT_EQ(sender_.sent.size(), 1u);
}

TEST_F(FileReceiverTest, OldFileRequestRefusedOrUnsent) {
  conf_.refused_ids = {"TXT"};
  conf_.refused_count = 1;
  transfers_.HandOverOldFileRequest("a.txt", 20071012);
  receiver_.SendOldFileRequest();
  EXPECT_THAT(sender_.sent, IsEmpty());
  EXPECT_THAT(NewMessages(), ElementsAre("您设置了拒绝接收该文件，如果确实需要请求，请修改配置"));

  conf_.refused_count = 0;
  sender_.refuse = true;
  transfers_.HandOverOldFileRequest("a.txt", 20071012);
  receiver_.SendOldFileRequest();
  EXPECT_THAT(NewMessages(), ElementsAre("发送文件请求失败!"));
  EXPECT_EQ(Pending().code, kNoAction);
}

TEST_F(FileReceiverTest, ResetForgetsEverythingAndStampsThePartialFile) {
  ListAndRequest("a.txt", 1, 100);
  Begin(1);
  Data(1, 0, Bytes(10, 'a'));
  SetFileTime(Recv("a.txt"), kListedDate + 99);
  Upload().id = 7;
  transfers_.ResetTransfers();
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(Files().FindRecordById(1), nullptr);
  EXPECT_EQ(Receive().current_id, kNoReceive);
  EXPECT_TRUE(Receive().activity.idle());
  EXPECT_FALSE(Receive().receive_file);
  EXPECT_EQ(Upload().id, kNoUpload);
  EXPECT_EQ(MTime(Recv("a.txt")), kListedDate);

  // The next connection resumes it.
  ListAndRequest("a.txt", 1, 100);
  EXPECT_EQ(LastRequest()->offset, 10u);
}

}  // namespace
}  // namespace veltra::test

namespace veltra::test {
namespace {

// The window's texts, lists and the desktop's opener are reached only after
// the transfer lock has been released, so that a display that waits for the window
// thread can never hold up the other thread's file work.
class LockProbe : public RecordingDisplay {
 public:
  Mutex* lock = nullptr;
  int calls = 0;
  int held = 0;
  void Probe() {
    ++calls;
    const bool free = std::async(std::launch::async, [this] {
                        if (!lock->try_lock()) return false;
                        lock->unlock();
                        return true;
                      }).get();
    if (!free) ++held;
  }
  void SetReceiveProgress(std::string_view text) override {
    Probe();
    RecordingDisplay::SetReceiveProgress(text);
  }
  void AddReceivedFile(std::string_view name) override {
    Probe();
    RecordingDisplay::AddReceivedFile(name);
  }
};

TEST(TransferLockTest, DisplayIsNeverCalledWithTheLockHeld) {
  ReceiveStation s;
  LockProbe probe;
  probe.lock = &s.transfers_.lock;
  FileReceiver receiver(s.transfers_, s.conf_, s.sender_, probe, s.host_, s.log_, s.clock_);
  WriteFile(s.Recv("here.txt"), "1");
  SetFileTime(s.Recv("here.txt"), kListedDate);
  const Bytes payload = DirPayload({Entry("here.txt", 1, kAuto, 1), Entry("new.txt", 2, kAuto, 2)});
  receiver.OnFileDir(s.Decoded(PKT_FILE_DIR, payload));
  receiver.RequestNextFile();
  receiver.OnFileBegin(s.Decoded(PKT_FILE_BEGIN, BeginPayload(2, 1)));
  const Bytes one = {7};
  receiver.OnFileData(s.Decoded(PKT_FILE_DATA, DataPayload(2, 0, one)));
  receiver.OnFileData(s.Decoded(PKT_FILE_DATA, DataPayload(2, 1, one)));
  EXPECT_EQ(probe.calls, 4);  // received at merge, progress, done, received
  EXPECT_EQ(probe.held, 0);
}

}  // namespace
}  // namespace veltra::test

namespace veltra::test {
namespace {

// However a receive ends (whole, absent on the master, a gap, broken gzip
// data, a store failure), it rings the send thread's wake at once, so its
// wait for the next pass ends in the same tick and the next file is asked
// for; a file that failed waits out its own pause meanwhile. The begin and
// the data before the end ring nothing.
TEST_F(FileReceiverTest, EndsOfAReceiveWakeTheSenderAtOnce) {
  const StopSignal stop;
  WakeSignal wake(stop);
  receiver_.SetReceiveEndHandler([&wake] { wake.Notify(); });
  const auto waits_a_pass = [&] {
    const uint32_t before = clock_.TickCount();
    const WaitEnd end = clock_.WaitFor(wake, std::chrono::milliseconds(512));
    return end == WaitEnd::TimedOut && clock_.TickCount() == before + 512;
  };
  const auto woken_at_once = [&] {
    const uint32_t before = clock_.TickCount();
    const WaitEnd end = clock_.WaitFor(wake, std::chrono::milliseconds(512));
    return end == WaitEnd::Woken && clock_.TickCount() == before;
  };

  const Bytes plain = RandomBytes(3000, 8);
  const Bytes gzip = GzipBytes(plain, dir_ / "scratch.gz");
  Bytes broken_gzip = gzip;
  broken_gzip.resize(gzip.size() - 8);  // no trailer: cut short
  struct Ending {
    const char* what;
    bool gzip;
    std::function<void(uint16_t id)> end;
  };
  const Ending endings[] = {
      {"whole", false, [&](uint16_t id) { Data(id, 0, Bytes{1, 2, 3}); }},
      {"whole gzip", true, [&](uint16_t id) { Data(id, 0, gzip); }},
      {"absent on the master", false, [&](uint16_t id) { Begin(id, 0); }},
      {"a gap", false, [&](uint16_t id) { Data(id, 2, Bytes{3}); }},
      {"broken gzip data", true, [&](uint16_t id) { Data(id, 0, broken_gzip); }},
      // Last: a disk that failed also holds every request back for a while.
      {"a store failure", false,
       [&](uint16_t id) {
         fs_.fail_sync = true;
         Data(id, 0, Bytes{1, 2, 3});
         fs_.fail_sync = false;
       }},
  };
  uint16_t id = 1;
  for (const Ending& ending : endings) {
    if (ending.gzip) {
      ListAndRequest(NumberedName(id), id, static_cast<uint32_t>(plain.size()), kAutoGzip,
                     static_cast<uint32_t>(ending.what == std::string_view("whole gzip") ? gzip.size()
                                                                                          : broken_gzip.size()));
    } else {
      ListAndRequest(NumberedName(id), id, 3);
    }
    ASSERT_EQ(LastRequest()->id, id) << ending.what;
    if (std::string_view(ending.what) != "absent on the master") {
      Begin(id);
      EXPECT_TRUE(waits_a_pass()) << ending.what;
    }
    ending.end(id);
    EXPECT_TRUE(woken_at_once()) << ending.what;
    EXPECT_EQ(Receive().current_id, kNoReceive) << ending.what;
    // The ring is taken: the wait after it lasts its time again.
    EXPECT_TRUE(waits_a_pass()) << ending.what;
    // Set aside, so that the next ending has a file of its own.
    Record(id)->status = FileStatus::Received;
    ++id;
  }

  // A pushed file that the settings refuse ends nothing it wrote, and still
  // lets the sender go on at once.
  conf_.refused_ids = {"TXT"};
  conf_.refused_count = 1;
  Dir({Entry("pushed.txt", 50, FileFlags{}, 3)});
  Begin(50);
  EXPECT_TRUE(woken_at_once());
}

}  // namespace
}  // namespace veltra::test

namespace veltra::test {
namespace {

// The search for the next file resumes where it left off; the files must
// still be asked for in the order a walk from the start of the list gives,
// through receives that end whole, at a gap (due again, earlier in the list
// than the search's place), absent on the master, refused by the link, and
// through new listings that make a received file due again. A file that
// failed (a gap) is due again once its pause is over; the calendar clock
// stands still, so only the end of a pause can send the search back to the
// top.
TEST_F(FileReceiverTest, RequestsFollowListOrderWhateverEndsTheReceives) {
  std::mt19937 random(11);
  std::vector<FileDirEntry> entries;
  for (uint16_t id = 1; id <= 60; ++id) {
    const auto kind = random() % 10;
    const FileFlags flags = kind < 8 ? kAuto : kind == 8 ? FileFlags{} : kAuto | FF_UPLOAD;
    entries.push_back(Entry(NumberedName(id), id, flags, 3));
  }
  Dir(entries);
  const auto wanted = [](const FileRecord& record) {
    return record.flags.Has(FF_AUTO) && !record.flags.Has(FF_UPLOAD) && record.status == FileStatus::Need;
  };
  const auto first_due = [&]() -> std::optional<uint16_t> {
    for (const FileRecord& record : Files()) {
      if (wanted(record) && record.retry_due_us <= clock_.MonotonicMicros()) return record.id;
    }
    return std::nullopt;
  };
  const auto any_waiting = [&] {
    return std::any_of(Files().begin(), Files().end(), [&](const FileRecord& record) { return wanted(record); });
  };
  int32_t relisted_date = kListedDate;
  int requests = 0;
  for (int step = 0; step < 2000; ++step) {
    clock_.AdvanceMicros(random() % 1500000);
    const std::optional<uint16_t> expected = first_due();
    const size_t before = sender_.OfType(PKT_FILE_REQUEST).size();
    const bool refuse = random() % 8 == 0;
    sender_.refuse = refuse;
    receiver_.RequestNextFile();
    sender_.refuse = false;
    if (!expected) {
      EXPECT_EQ(sender_.OfType(PKT_FILE_REQUEST).size(), before);
      if (!any_waiting()) break;
      continue;
    }
    if (refuse) continue;
    ASSERT_EQ(sender_.OfType(PKT_FILE_REQUEST).size(), before + 1) << step;
    const FileRequest request = *LastRequest();
    ASSERT_EQ(request.id, *expected) << step;
    ++requests;
    const uint16_t id = request.id;
    switch (random() % 6) {
      case 0:
        Begin(id, 0);  // absent: not fetched by itself any more
        break;
      case 1:
        Begin(id);
        Data(id, request.offset, Bytes{1});
        Data(id, request.offset + 2, Bytes{3});  // a gap: due again
        break;
      case 2: {
        // A new version of a file received before is listed.
        Serve(id, Bytes{1, 2, 3}, request.offset);
        const FileRecord& again = Files().at(random() % Files().size());
        if (again.status == FileStatus::Received) {
          Dir({Entry(again.name, again.id, kAuto, 3, 0, ++relisted_date)});
        }
        break;
      }
      default:
        Serve(id, Bytes{1, 2, 3}, request.offset);
        break;
    }
  }
  EXPECT_FALSE(any_waiting());
  EXPECT_GT(requests, 60);
}

}  // namespace
}  // namespace veltra::test
