/*
 * Checks how records are divided between the receive and send lists, and how their dates and
 * status texts read. The process zone is set to UTC before any row is built, so a date converted
 * with that zone would read 2023-11-14 22:13 and fail.
 */
#include "transfer/file_list_rows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "transfer/file_dir_entry.h"

namespace veltra {
namespace {

FileRecord Record(std::string name, FileFlags flags, FileStatus status) {
  FileRecord record;
  record.name = std::move(name);
  record.flags = flags;
  record.size = 4096;
  record.date = 1700000000;  // 2023-11-14 22:13 UTC, 2023-11-15 06:13 at UTC+8
  record.status = status;
  return record;
}

// Each list takes its own records, and dates read in the station's zone
// whatever zone the process runs in.
TEST(FileListRows, EachListTakesItsRecordsWithDatesAtUtcPlus8) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // One record for each case: no upload flag goes to the receive list, both flags to the send
  // list, and FF_UPLOAD alone to neither, which is why each list has one row.
  const std::vector<FileRecord> records = {
      Record("NAV.txt", FileFlags{}, FileStatus::Need),
      Record("#LOG#", FF_UPLOAD, FileStatus::Need),
      Record("APPLY.TXT", FF_UPLOAD | FF_STATION, FileStatus::Need),
  };
  const std::vector<FileListRow> received = ReceiveListRows(records);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].name, "NAV.txt");
  EXPECT_EQ(received[0].size, 4096u);
  EXPECT_EQ(received[0].date, "2023-11-15 06:13");
  EXPECT_EQ(received[0].status, DisplayIndexText(DisplayIndex(records[0])));

  const std::vector<FileListRow> sent = SendListRows(records);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "APPLY.TXT");
  EXPECT_EQ(sent[0].status, DisplayIndexText(static_cast<int>(FileStatus::Need)));
}

}  // namespace
}  // namespace veltra
