// A file whose receive fails is asked for again after a pause that doubles
// with each failure in a row, up to five minutes, while the files listed after
// it are fetched; each pause is logged once with when it ends, and the lists
// show that the file waits. Time is the test clock's.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "transfer/file_list_rows.h"
#include "transfer/receive_test_fixture.h"

namespace veltra::test {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::StartsWith;
constexpr uint16_t kFailing = 1;
constexpr uint16_t kNext = 2;
constexpr uint32_t kFailingSize = 100;

class ReceiveRetryTest : public ReceiveFixture {
 protected:
  size_t Requests() const { return sender_.OfType(PKT_FILE_REQUEST).size(); }

  // The list row's status, as the lists and `ctl received` show it.
  std::string StatusText(uint16_t id) {
    for (const FileListRow& row : ReceiveListRows(transfers_)) {
      if (row.name == Record(id)->name) return row.status;
    }
    return {};
  }

  // The failing file's transfer: a chunk past its listed size.
  void ServeTooMuch() {
    const FileRequest request = *LastRequest();
    ASSERT_EQ(request.id, kFailing);
    Serve(kFailing, Bytes(kFailingSize + 50, 'x'), request.offset);
  }

  // Passes of the send thread 200 ms apart through a pause of this many
  // milliseconds, the last one a millisecond before its end: nothing is asked
  // for, nothing is logged. Then the pause is over.
  void PassesWithinThePause(int64_t pause_ms) {
    const size_t requests = Requests();
    const uint64_t pause_us = static_cast<uint64_t>(pause_ms) * 1000;
    uint64_t waited = 0;
    for (; waited + 200000 < pause_us; waited += 200000) {
      clock_.AdvanceMicros(200000);
      receiver_.RequestNextFile();
    }
    clock_.AdvanceMicros(pause_us - 1000 - waited);
    receiver_.RequestNextFile();
    EXPECT_EQ(Requests(), requests) << "asked again within a pause of " << pause_ms << " ms";
    EXPECT_THAT(NewMessages(), IsEmpty());
    clock_.AdvanceMicros(1000);
  }
};

// "HH:MM:SS" in the station's zone, which the fixture has set.
std::string ClockAt(int64_t seconds) {
  const auto t = static_cast<time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

struct FailureCase {
  const char* what;
  FileFlags flags;
  // Makes the receive of the failing file, just requested, fail.
  std::function<void(ReceiveStation& s)> fail;
  const char* line;  // what the failure logs before its pause
};

// However the receive fails, the file listed after it is asked for at once,
// and the failing one when its first pause, a second, is over.
TEST_F(ReceiveRetryTest, FailedFileWaitsItsPauseWhileTheNextFileIsFetched) {
  const Bytes plain = TextBytes(5000);
  const Bytes gzip = GzipBytes(plain, dir_ / "big.gz");
  const FailureCase cases[] = {
      {"data past the listed size", kAuto,
       [](ReceiveStation& s) { s.Serve(kFailing, Bytes(kFailingSize + 1, 'x'), 0); },
       "主站发来的文件a.txt数据超出列出的大小100字节，接收失败，稍后重新接收!"},
      {"a gzip that unpacks past the listed size", kAutoGzip,
       [&gzip](ReceiveStation& s) { s.Serve(kFailing, gzip, 0); }, "文件a.txt解压失败!"},
      {"a gap", kAuto,
       [](ReceiveStation& s) {
         s.Begin(kFailing);
         s.Data(kFailing, 10, Bytes(10, 'x'));
       },
       nullptr},
      {"a file that cannot be stored", kAuto,
       [](test::ReceiveStation& s) {
         // No receive folder when the begin comes: the file cannot be made.
         const std::filesystem::path folder = s.Recv("a.txt").parent_path();
         const std::filesystem::path away = folder.string() + ".away";
         std::filesystem::rename(folder, away);
         s.Begin(kFailing);
         std::filesystem::rename(away, folder);
       },
       nullptr},
      {"silence after the begin", kAuto,
       [](ReceiveStation& s) {
         s.Begin(kFailing);
         s.clock_.SetNow(s.clock_.Now() + kReceiveTimeoutSeconds + 1);
         s.receiver_.CheckReceiveTimeout(s.clock_.Now());
       },
       "文件a.txt接收超时!稍候系统将重新申请。"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiveStation s;
    const uint32_t gzip_size = c.flags == kAutoGzip ? static_cast<uint32_t>(gzip.size()) : 0;
    s.Dir({Entry("a.txt", kFailing, c.flags, kFailingSize, gzip_size), Entry("b.txt", kNext, kAuto, 3)});
    s.receiver_.RequestNextFile();
    ASSERT_EQ(s.LastRequest()->id, kFailing);
    s.NewMessages();
    c.fail(s);
    const std::vector<std::string> lines = s.NewMessages();
    ASSERT_FALSE(lines.empty());
    if (c.line != nullptr) {
      EXPECT_THAT(lines, Contains(c.line));
    }
    EXPECT_EQ(lines.back(), "文件a.txt第1次接收失败，1秒后（" + ClockAt(s.clock_.Now() + 1) + "）重新申请");
    EXPECT_EQ(s.StatusOf(kFailing), FileStatus::Need);

    s.receiver_.RequestNextFile();
    ASSERT_EQ(s.LastRequest()->id, kNext) << "the next file is asked for at once";
    s.Serve(kNext, Bytes{1, 2, 3}, 0);
    EXPECT_EQ(s.StatusOf(kNext), FileStatus::Received);
    const std::vector<FileListRow> rows = ReceiveListRows(s.transfers_);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].status, "接收失败，等待重试");

    const size_t requests = s.sender_.OfType(PKT_FILE_REQUEST).size();
    s.clock_.AdvanceMicros(999 * 1000);
    s.receiver_.RequestNextFile();
    EXPECT_EQ(s.sender_.OfType(PKT_FILE_REQUEST).size(), requests);
    s.clock_.AdvanceMicros(1000);
    s.receiver_.RequestNextFile();
    ASSERT_EQ(s.sender_.OfType(PKT_FILE_REQUEST).size(), requests + 1);
    EXPECT_EQ(s.LastRequest()->id, kFailing);
  }
}

// A failure that stays: the pauses double to five minutes and stay there, one
// line each (after the begin's and the failure's own), however often the send thread looks meanwhile; over an hour at
// the longest pause the file is asked for twelve times.
TEST_F(ReceiveRetryTest, PausesDoubleUpToFiveMinutesAndStayThere) {
  EXPECT_EQ(RetryPauseSeconds(1), 1);
  EXPECT_EQ(RetryPauseSeconds(9), 256);
  EXPECT_EQ(RetryPauseSeconds(10), 300);
  EXPECT_EQ(RetryPauseSeconds(UINT32_MAX), 300);

  Dir({Entry("a.txt", kFailing, kAuto, kFailingSize)});
  receiver_.RequestNextFile();
  NewMessages();
  const int64_t expected[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300};
  for (size_t failure = 0; failure < std::size(expected); ++failure) {
    SCOPED_TRACE(failure + 1);
    ServeTooMuch();
    const std::vector<std::string> lines = NewMessages();
    // Its begin, its failure, its pause.
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines[2], StartsWith(Format("文件a.txt第%zu次接收失败，%lld秒后（", failure + 1,
                                            static_cast<long long>(expected[failure]))));
    EXPECT_EQ(StatusText(kFailing), "接收失败，等待重试");
    PassesWithinThePause(expected[failure] * 1000);
    receiver_.RequestNextFile();
    ASSERT_EQ(LastRequest()->id, kFailing);
    EXPECT_EQ(StatusText(kFailing), "稍后接收");
  }

  // Then an hour at the longest pause.
  ServeTooMuch();
  const size_t requests = Requests();
  for (int second = 0; second < 3600; ++second) {
    clock_.Advance(1000);
    const size_t before = Requests();
    receiver_.RequestNextFile();
    if (Requests() > before) ServeTooMuch();
  }
  EXPECT_EQ(Requests() - requests, 12u);
  EXPECT_EQ(NewMessages().size(), 3u * 13u);
}

// A listing that changes the file (its size, or its date) and a new connection
// start its count afresh; a listing of the same version does not.
TEST_F(ReceiveRetryTest, ChangedListingOrNewConnectionStartsTheCountAfresh) {
  Dir({Entry("a.txt", kFailing, kAuto, kFailingSize)});
  receiver_.RequestNextFile();
  for (uint32_t failure = 1; failure <= 3; ++failure) {
    ServeTooMuch();
    if (failure == 3) break;
    clock_.AdvanceMicros(static_cast<uint64_t>(RetryPauseSeconds(failure)) * 1000000);
    receiver_.RequestNextFile();
  }
  EXPECT_THAT(NewMessages(), Contains(StartsWith("文件a.txt第3次接收失败，4秒后")));

  // The same version listed again (the master lists its whole outbox when
  // anything in it changes): it still waits.
  const size_t requests = Requests();
  Dir({Entry("a.txt", kFailing, kAuto, kFailingSize)});
  receiver_.RequestNextFile();
  EXPECT_EQ(Requests(), requests);
  EXPECT_EQ(StatusText(kFailing), "接收失败，等待重试");

  // Another size: asked for at once, and its first failure pauses a second.
  Dir({Entry("a.txt", kFailing, kAuto, kFailingSize + 1)});
  EXPECT_EQ(StatusText(kFailing), "稍后接收");
  receiver_.RequestNextFile();
  ASSERT_EQ(Requests(), requests + 1);
  ServeTooMuch();
  EXPECT_THAT(NewMessages(), Contains(StartsWith("文件a.txt第1次接收失败，1秒后")));

  // Another date does the same.
  Dir({Entry("a.txt", kFailing, kAuto, kFailingSize + 1, 0, kListedDate + 60)});
  receiver_.RequestNextFile();
  ASSERT_EQ(Requests(), requests + 2);
  ServeTooMuch();
  ServeTooMuch();  // pushed again unasked: a second failure in a row
  EXPECT_THAT(NewMessages(), Contains(StartsWith("文件a.txt第2次接收失败，2秒后")));

  // A new connection: the records are made again, the count with them.
  transfers_.ResetTransfers();
  Dir({Entry("a.txt", kFailing, kAuto, kFailingSize + 1, 0, kListedDate + 60)});
  receiver_.RequestNextFile();
  ASSERT_EQ(Requests(), requests + 3);
  ServeTooMuch();
  EXPECT_THAT(NewMessages(), Contains(StartsWith("文件a.txt第1次接收失败，1秒后")));
}

// A file that arrives whole after failures is done with them: a later version
// that fails starts from the first pause.
TEST_F(ReceiveRetryTest, WholeReceiveEndsTheCount) {
  Dir({Entry("a.txt", kFailing, kAuto, 3)});
  receiver_.RequestNextFile();
  Serve(kFailing, Bytes(10, 'x'), 0);
  clock_.AdvanceMicros(1000000);
  receiver_.RequestNextFile();
  Serve(kFailing, Bytes(10, 'x'), 0);
  clock_.AdvanceMicros(2000000);
  receiver_.RequestNextFile();
  Serve(kFailing, Bytes{1, 2, 3}, 0);
  ASSERT_EQ(StatusOf(kFailing), FileStatus::Received);
  EXPECT_EQ(StatusText(kFailing), "接收完毕");
  EXPECT_EQ(Record(kFailing)->failed_receives, 0u);
}

}  // namespace
}  // namespace veltra::test
