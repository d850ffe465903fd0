#include "transfer/send_cycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transfer/upload_test_fixture.h"

namespace veltra {
namespace {

using ::testing::ElementsAre;


class SendCycleTest : public test::UploadFixture {};

TEST_F(SendCycleTest, OnePassRunsItsStepsInOrder) {
  // An upload under way, a flagged file ready, a request of the master
  // waiting, and a file to fetch.
  PutFile("up.txt", test::RandomBytes(10000, 1));
  PutFile("next.txt", test::TextBytes(10));
  ListBack(test::Entry("UP.TXT", 0, FF_UPLOAD | FF_STATION, 10000, 0, static_cast<int32_t>(kFileTime)), 1);
  ListBack(test::Entry("NEXT.TXT", 0, FF_UPLOAD | FF_STATION, 10, 0, static_cast<int32_t>(kFileTime)), 2);
  Request(1);
  Pass();
  sender_.sent.clear();
  PutFlag("next.txt.ok", kFileTime + 1);
  PutFile("flagged.txt", test::TextBytes(10));
  PutFlag("flagged.txt.ok", kFileTime + 1);
  Dir({test::Entry("down.txt", 9, FF_AUTO, 10)});
  LetSpacingPass();

  Pass();
  // The scan's application, the fetch request, the next chunk.
  EXPECT_THAT(SentTypes(), ElementsAre(PKT_FILE_DIR, PKT_FILE_REQUEST, PKT_FILE_DATA));

  // A request for another item ends the upload under way; the next pass
  // answers it before its first chunk.
  sender_.sent.clear();
  Request(2);
  Pass();
  EXPECT_THAT(SentTypes(), ElementsAre(PKT_FILE_BEGIN, PKT_FILE_DATA));
}

TEST_F(SendCycleTest, AtMostOneHandOverRunsPerPassAndTheLaterOneWins) {
  PutFile("a.txt", test::TextBytes(10));
  ListBack(test::Entry("A.TXT", 0, FF_UPLOAD | FF_STATION, 10, 0, static_cast<int32_t>(kFileTime)), 1);
  transfers_.HandOverOldFileRequest("old.txt", 20071012);
  Request(1);
  Pass();
  EXPECT_THAT(SentTypes(), ElementsAre(PKT_FILE_BEGIN, PKT_FILE_DATA));

  sender_.sent.clear();
  transfers_.HandOverOldFileRequest("old.txt", 20071012);
  Pass();
  ASSERT_THAT(SentTypes(), ElementsAre(PKT_FILE_REQUEST));
  EXPECT_EQ(LastRequest()->date, 20071012u);
  EXPECT_EQ(Pending().code, kNoAction);
}

}  // namespace
}  // namespace veltra
