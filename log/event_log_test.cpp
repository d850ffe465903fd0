/*
 * Runs a real EventLog in a temporary folder, with a clock the tests set and a recorder as the
 * info panel, and compares what reaches the day file with what reaches the panel. Each line is
 * logged first, then read back from disk and from the recorder. A stamp such as "11:00:05" with
 * its two spaces takes 10 bytes, so checks of the text skip 10. The time zone and the file-size
 * limit belong to the whole process, so a test that depends on one sets it itself.
 */
#include "log/event_log.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <ctime>
#include <set>
#include <thread>

#include "text/gbk_text.h"
#include "platform/station_time_zone.h"
#include "tests/support/child_process.h"
#include "tests/support/guarded_fifo.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clock.h"
#include "tests/support/log_capture.h"

namespace veltra {
namespace {

using test::ReadFile;

// The fields are read as UTC by timegm, whatever TZ a test has set. A tm counts years from 1900
// and months from 0, so December 2026 becomes 126 and 11.
int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t));
}

// A laid-out installation: bin (the working directory) and log.
class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "log");
    // Must come before the first line, since the log's folder is empty until then. Passing bin
    // explicitly keeps the test process's own working directory out of it.
    log_.FixLogDir((dir_ / "bin").string());
  }

  std::string DayFile(const char* name) { return test::ReadFile(dir_ / "log" / name); }

  // The order of these members matters: log_ keeps a reference to clock_ and panel_ is built on
  // log_, so each is created after what it uses and destroyed before it.
  test::TempDir dir_;
  test::TestClock clock_;
  EventLog log_{clock_};
  test::PanelRecorder panel_{log_};
};

TEST_F(EventLogTest, LogDirIsTheLogFolderBesideTheWorkingDirectory) {
  // The path bin/../log is folded to plain log by lexically_normal, so the two strings can be
  // compared directly.
  EXPECT_EQ(log_.LogDir(), (dir_ / "log").string());
}

TEST_F(EventLogTest, StationZoneNamesTheFileAndStampsTheLineWhateverTheMachineZone) {
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  // 2026-12-31 16:00:05 UTC is 00:00:05 on 1 January at UTC+8.
  clock_.SetNow(Utc(2026, 12, 31, 16, 0, 5));
  // New York is five hours behind UTC in December, so this line is stamped 11:00:05 and belongs to
  // the file of 31 December.
  log_.Log("机器时区 %d", 1);
  ASSERT_TRUE(FixStationTimeZone());
  // The clock has not moved, but the new zone puts the same moment on the next day; the changed
  // path makes the log open a second file.
  log_.Log("小站时区 %s", "ok");
  EXPECT_EQ(DayFile("NOVAR1231.log"), *Utf8ToGbk("11:00:05  机器时区 1\r\n"));
  EXPECT_EQ(DayFile("NOVAR0101.log"), *Utf8ToGbk("00:00:05  小站时区 ok\r\n"));
  EXPECT_EQ(panel_.Lines(), (std::vector<std::string>{"11:00:05  机器时区 1", "00:00:05  小站时区 ok"}));
}

TEST_F(EventLogTest, OneNoticePerBatchAndLinesInOrder) {
  std::thread sender([this] {
    log_.Log("one");
    log_.Log("two");
    log_.Log("three");
  });
  sender.join();
  // Only "one" found the queue empty; the other two joined a batch already announced.
  EXPECT_EQ(panel_.Notices(), 1u);
  ASSERT_EQ(panel_.Lines().size(), 3u);
  EXPECT_NE(panel_.Lines()[2].find("three"), std::string::npos);
  // Reading the recorder's lines has emptied the log's queue, so "four" starts a new batch and
  // brings a second notice.
  EXPECT_TRUE(log_.TakePendingLines().empty());
  log_.Log("four");
  EXPECT_EQ(panel_.Notices(), 2u);
}

TEST_F(EventLogTest, ManyThreadsLogWholeLinesAndLoseNone) {
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) {
        // Some lines are longer than a pipe buffer, to show that no write is split.
        const std::string pad((i % 7) * 1000, static_cast<char>('a' + t));
        log_.Log("T%d L%d %s end", t, i, pad.c_str());
      }
    });
  }
  for (auto& th : threads) th.join();

  const std::string text = test::ReadFile(log_.DayFilePath());
  std::set<std::pair<int, int>> seen;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    int t = -1;
    int i = -1;
    // A failed match here means that the stamp or the start of the message was damaged.
    ASSERT_EQ(std::sscanf(line.c_str() + 10, "T%d L%d", &t, &i), 2) << line.substr(0, 40);
    // The padding is worked out again from the numbers in the line: T2 L10 must carry 3000 letters
    // 'c', since 10 % 7 is 3. A byte from another thread would be a different letter.
    const std::string pad((i % 7) * 1000, static_cast<char>('a' + t));
    EXPECT_EQ(line.substr(10), 'T' + std::to_string(t) + " L" + std::to_string(i) + " " + pad + " end");
    EXPECT_TRUE(seen.insert({t, i}).second);
    start = end + 2;
  }
  // No pair came twice, so 8 * 400 = 3200 distinct pairs mean that no line is missing.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));

  const auto panel = panel_.Lines();
  ASSERT_EQ(panel.size(), static_cast<size_t>(kThreads * kLines));
  // Holds the next line number expected from each thread. The file and the queue have separate
  // locks, so lines of different threads may stand in a different order in each; only the order
  // within a thread is checked.
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : panel) {
    int t = -1;
    int i = -1;
    std::sscanf(line.c_str() + 10, "T%d L%d", &t, &i);
    // Stops before a line that did not parse, with t still -1, is used as an index.
    ASSERT_GE(t, 0);
    EXPECT_EQ(i, next[t]++) << "lines of one thread keep their order";
  }
}

TEST_F(EventLogTest, MissingLogFolderIsShownInThePanel) {
  // Opening a day file creates the file but not its folder, so every line below fails at the open.
  std::filesystem::remove_all(dir_ / "log");
  log_.Log("first");
  log_.LogFileOnly("detail");
  log_.Log("second");
  const auto panel = panel_.Lines();
  // Each panel line brings its text and a note, the file-only line just a note with its own
  // wording: 2 + 1 + 2. Failed opens are noted every time, unlike failed writes.
  ASSERT_EQ(panel.size(), 5u);
  EXPECT_EQ(panel[0].substr(10), "first");
  EXPECT_EQ(panel[1], "无法打开日志文件!");
  EXPECT_EQ(panel[2], "不能打开日志文件!");
  EXPECT_EQ(panel[3].substr(10), "second");
  EXPECT_EQ(panel[4], "无法打开日志文件!");
}

// A day file on a full disk: the file-size limit of 0 makes every write to a
// file fail (EFBIG, its signal ignored) while the file opens as ever.
class FullDisk {
 public:
  FullDisk() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // Has to precede the lower limit: by default SIGXFSZ ends the process at the first write past
    // it.
    signal(SIGXFSZ, SIG_IGN);
    rlimit none = saved_;
    // Only the soft limit drops; the hard limit stays, so the destructor can raise the soft one
    // again without privileges.
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  ~FullDisk() { setrlimit(RLIMIT_FSIZE, &saved_); }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit saved_{};
};

TEST_F(EventLogTest, FailingWritesAreShownOnceAndTheirEndIsReported) {
  const std::filesystem::path day_file = log_.DayFilePath();
  struct Case {
    bool file_only_first;
    const char* note;
  };
  for (const Case& c : {Case{false, "无法打开日志文件!"}, Case{true, "不能打开日志文件!"}}) {
    SCOPED_TRACE(c.note);
    // Each case starts without a file, so the text read at its end comes from this case alone.
    std::filesystem::remove(day_file);
    // The recorder keeps the lines of earlier cases; this marks where the current case begins.
    const size_t before = panel_.Lines().size();
    {
      const FullDisk full;
      if (c.file_only_first) log_.LogFileOnly("lost detail");
      log_.Log("shown but not kept");
      log_.LogFileOnly("another lost detail");
      log_.Log("still shown");
    }
    // The first write to succeed after the run. The failed descriptor was dropped, so the file is
    // opened again, and this line triggers the recovery report.
    log_.Log("kept again");

    std::vector<std::string> panel(panel_.Lines().begin() + static_cast<long>(before), panel_.Lines().end());
    std::vector<std::string> expected;
    // The note goes with the first failure of the run and takes its wording from that line's
    // scope. A file-only line leaves the note alone in the panel; otherwise the note follows the
    // line it belongs to.
    if (c.file_only_first) expected.push_back(c.note);
    expected.push_back("shown but not kept");
    if (!c.file_only_first) expected.push_back(c.note);
    // The count includes file-only lines: three are lost in the first case, four in the second.
    expected.insert(expected.end(), {"still shown", "kept again", c.file_only_first
                                                                      ? "日志文件恢复写入，此前有4行未能写入!"
                                                                      : "日志文件恢复写入，此前有3行未能写入!"});
    for (std::string& line : panel) line = test::WithoutStamp(line);
    EXPECT_EQ(panel, expected);
    const std::string text = GbkToUtf8Lossy(test::ReadFile(day_file));
    // Position 10 is right after the first stamp, so none of the lost lines left any bytes in the
    // file.
    EXPECT_EQ(text.find("kept again\r\n"), 10u) << text;
    EXPECT_NE(text.find("  日志文件恢复写入，此前有"), std::string::npos) << text;
  }
}

// A FIFO under the day file's name would hold every thread that logs, in
// the open, for as long as nobody reads it; a link would lead the lines
// elsewhere. Neither is the day file.
TEST_F(EventLogTest, DayFileThatIsNotAFileIsNeverOpened) {
  const std::filesystem::path day_file = log_.DayFilePath();
  const std::filesystem::path elsewhere = dir_ / "elsewhere.txt";
  test::WriteFile(elsewhere, "not the log's");
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link");
    std::filesystem::remove(day_file);
    std::optional<test::GuardedFifo> guarded;
    if (fifo) {
      guarded.emplace(day_file);
      ASSERT_TRUE(guarded->made());
    } else {
      // The target exists and can be written, so an open that followed the link would succeed and
      // append to it.
      std::filesystem::create_symlink(elsewhere, day_file);
    }
    const size_t before = panel_.Lines().size();
    log_.Log("not kept");
    std::vector<std::string> panel(panel_.Lines().begin() + static_cast<long>(before), panel_.Lines().end());
    for (std::string& line : panel) line = test::WithoutStamp(line);
    // Both kinds count as a failed open, not a failed write, so the note appears in each pass.
    EXPECT_EQ(panel, (std::vector<std::string>{"not kept", "无法打开日志文件!"}));
    if (guarded) {
      EXPECT_FALSE(guarded->released()) << "the log waited on the FIFO";
    }
  }
  EXPECT_EQ(ReadFile(elsewhere), "not the log's");
}

TEST_F(EventLogTest, FileOnlyLinesStayOutOfThePanelAndLongMessagesStayWhole) {
  const std::string long_text(10000, 'z');
  log_.LogFileOnly("%s", long_text.c_str());
  log_.Log("%s", long_text.c_str());
  // The file-only line before it queued nothing and so gave no notice.
  EXPECT_EQ(panel_.Notices(), 1u);
  ASSERT_EQ(panel_.Lines().size(), 1u);
  EXPECT_EQ(panel_.Lines()[0].size(), 10u + long_text.size());
  const std::string text = test::ReadFile(log_.DayFilePath());
  // Stamp, text and CRLF make 10 + 10000 + 2 = 10012 bytes a line, 20024 for both; ASCII keeps its
  // length in GBK.
  EXPECT_EQ(text.size(), 2 * (10 + long_text.size() + 2));
}

// The day file stays open between lines: each line still reaches the file
// the day names, whatever happened to the file it went to before.
TEST_F(EventLogTest, LinesFollowTheDayFileWhenTheDayChangesAndWhenItIsRemovedOrReplaced) {
  clock_.SetNow(Utc(2026, 5, 1, 23, 59, 59));
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  log_.Log("last line of 1 May");
  clock_.SetNow(Utc(2026, 5, 2, 0, 0, 1));
  log_.Log("first of 2 May");
  EXPECT_EQ(DayFile("NOVAR0501.log"), "23:59:59  last line of 1 May\r\n");
  EXPECT_EQ(DayFile("NOVAR0502.log"), "00:00:01  first of 2 May\r\n");

  const std::filesystem::path day_file = dir_ / "log" / "NOVAR0502.log";
  const std::filesystem::path moved = dir_ / "log" / "moved.log";
  struct Case {
    const char* what;
    void (*change)(const std::filesystem::path& day_file, const std::filesystem::path& moved);
    const char* day_file_head;  // what the day's name holds before the line after the change
    // Shows whether the line after the change went wrongly to the descriptor that was open before
    // it.
    const char* moved_holds;    // what the file that was open holds afterwards, "" when gone
  };
  const Case cases[] = {
      {"removed", [](const auto& day, const auto&) { std::filesystem::remove(day); }, "", ""},
      {"renamed", [](const auto& day, const auto& to) { std::filesystem::rename(day, to); }, "",
       "00:00:01  before\r\n"},
      {"replaced by another file",
       [](const auto& day, const auto& to) {
         // Renaming keeps the old inode in use, so the new file must get another one. A freed
         // inode number could be given out again, and the log tells files apart by device and
         // inode.
         std::filesystem::rename(day, to);
         test::WriteFile(day, "rotated\r\n");
       },
       "rotated\r\n", "00:00:01  before\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Also takes away the file the log still holds open from the previous lines, so "before"
    // already has to create a new one.
    std::filesystem::remove(day_file);
    std::filesystem::remove(moved);
    log_.Log("before");
    c.change(day_file, moved);
    log_.Log("after");
    EXPECT_EQ(ReadFile(day_file), std::string(c.day_file_head) + "00:00:01  after\r\n");
    EXPECT_EQ(std::filesystem::exists(moved) ? ReadFile(moved) : "", c.moved_holds);
  }
}

// Lines written while other threads log and the file is renamed away again
// and again: every line is in one of the files, once, whole.
TEST_F(EventLogTest, NoLineIsLostWhileTheDayFileIsRenamedUnderTheWriters) {
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) log_.Log("T%d L%d", t, i);
    });
  }
  const std::filesystem::path day_file = log_.DayFilePath();
  std::vector<std::filesystem::path> rotated;
  for (int r = 0; r < 20; ++r) {
    const std::filesystem::path to = dir_ / "log" / ("rotated" + std::to_string(r));
    std::error_code ec;
    // Fails when no writer has made a new day file since the last rename; that round is skipped. A
    // rename between the log's check of the path and its write sends the line to the renamed file,
    // which is why those files are read too.
    std::filesystem::rename(day_file, to, ec);
    if (!ec) rotated.push_back(to);
    std::this_thread::yield();
  }
  for (auto& th : threads) th.join();
  rotated.push_back(day_file);

  // A multiset keeps duplicates, so a line written twice would show in its count instead of
  // vanishing.
  std::multiset<std::string> seen;
  for (const auto& file : rotated) {
    const std::string text = ReadFile(file);
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find("\r\n", start);
      ASSERT_NE(end, std::string::npos) << "a line cut short in " << file;
      // Drops the stamp and the CRLF, leaving the text that names thread and line.
      seen.insert(text.substr(start + 10, end - start - 10));
      start = end + 2;
    }
  }
  ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      EXPECT_EQ(seen.count('T' + std::to_string(t) + " L" + std::to_string(i)), 1u);
    }
  }
}

// Nothing is held back in the station: another process reading the day file
// right after a line was logged finds it there.
TEST_F(EventLogTest, AnotherProcessReadsEachLineAsSoonAsItIsLogged) {
  for (const char* text : {"one", "two", "three"}) {
    log_.Log("%s", text);
    // A separate process sees only what has reached the kernel, so a line still held in a buffer
    // of the log would be missing here.
    test::ChildProcess cat({"/bin/cat", log_.DayFilePath()});
    ASSERT_EQ(cat.Wait(std::chrono::seconds(30)), 0);
    // Earlier lines remain in the file, so only its end is compared; the two spaces are the end of
    // the stamp.
    EXPECT_TRUE(cat.Stdout().ends_with("  " + std::string(text) + "\r\n")) << cat.Stdout();
  }
}

// The notice comes after the queue's lock is released: a handler that takes
// the lines at once (as a loop on the same thread would) must not deadlock.
TEST_F(EventLogTest, NoticeHandlerMayTakeTheLinesAtOnce) {
  std::vector<std::string> taken;
  // Takes the place of the handler set before and runs inside Log, on the thread that writes the
  // line.
  log_.SetLinesWaitingHandler([&] {
    for (std::string& line : log_.TakePendingLines()) taken.push_back(std::move(line));
  });
  log_.Log("one");
  log_.Log("two");
  // The handler emptied the queue after "one", so "two" found it empty again and gave a notice of
  // its own.
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[1].substr(10), "two");
}

}  // namespace
}  // namespace veltra
