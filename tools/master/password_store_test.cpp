// The password store: records, their files, and registering stations.

#include "tools/master/password_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"
#include "tools/master/master_root.h"
#include "tools/master/station_registration.h"

namespace veltra {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The lowest count the store accepts keeps the many hashes of these tests quick; the records below
// therefore start with "pbkdf2-sha256$1000$".
constexpr uint32_t kCheap = kMinPbkdf2Iterations;

// The mask drops the file type bits, so a regular file compares equal to plain 0600, yet keeps the
// set-id and sticky bits, which would show up as a difference. When stat fails the test is marked
// failed and the zeroed struct gives 0.
mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A record the test goes on with; a failure to make one fails the test.
std::string RecordFor(std::string_view password) {
  // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a value;
  // the empty string keeps a failed result from being dereferenced.
  const Result<std::string> record = MakePasswordRecord(password, kCheap);
  EXPECT_TRUE(record.ok()) << record.reason();
  return record.ok() ? *record : std::string();
}

// One record is checked against its own password and against near misses, then a second record of
// the same password shows that the salt differs.
TEST(PasswordRecordTest, RoundTripAndWrongPasswords) {
  const std::string record = RecordFor("Pw-7f3a");
  ASSERT_FALSE(record.empty());
  EXPECT_THAT(record, Not(HasSubstr("Pw-7f3a")));
  // rfind from position 0 can match at the very start alone, so this is a prefix test.
  EXPECT_EQ(record.rfind("pbkdf2-sha256$1000$", 0), 0u) << record;
  EXPECT_EQ(CheckPasswordRecord(record, "Pw-7f3a"), PasswordVerdict::Match);
  // Each differs by one small step: case, a missing last character, an added space, nothing at
  // all, an added line end. The record itself is sound, so the answer has to be Mismatch and not
  // Malformed.
  for (const char* wrong : {"pw-7f3a", "Pw-7f3", "Pw-7f3a ", "", "Pw-7f3a\n"}) {
    EXPECT_EQ(CheckPasswordRecord(record, wrong), PasswordVerdict::Mismatch) << wrong;
  }
  // A fresh salt every time: equal passwords never give equal records.
  EXPECT_NE(RecordFor("Pw-7f3a"), record);
  // Non-ASCII passwords hash their UTF-8 bytes.
  const std::string chinese = RecordFor("密码口令");
  EXPECT_EQ(CheckPasswordRecord(chinese, "密码口令"), PasswordVerdict::Match);
  // One character less is three UTF-8 bytes less.
  EXPECT_EQ(CheckPasswordRecord(chinese, "密码口"), PasswordVerdict::Mismatch);
}

// The counts are the first ones outside each bound, 999 and 100000001.
TEST(PasswordRecordTest, CountsOutOfBoundsMakeNoRecord) {
  EXPECT_FALSE(MakePasswordRecord("x", kMinPbkdf2Iterations - 1).ok());
  EXPECT_FALSE(MakePasswordRecord("x", kMaxPbkdf2Iterations + 1).ok());
}

TEST(PasswordRecordTest, MalformedRecordsAreRefused) {
  const std::string good = RecordFor("secret");
  // The scheme, the count 1000 and their two dollar signs take 19 characters. The 32 salt digits
  // follow at 19 to 50, a dollar sign at 51, and the 64 hash digits from 52 on.
  const std::string salt = good.substr(19, 32);
  const std::string hash = good.substr(52, 64);
  // Proves that the pieces were cut at the right places; otherwise the cases below could be
  // refused for a bad cut instead of for the change each one makes.
  ASSERT_EQ(CheckPasswordRecord("pbkdf2-sha256$1000$" + salt + "$" + hash, "secret"),
            PasswordVerdict::Match);
  const std::string cases[] = {
      "",
      "\n",
      "secret\n",                                                 // a clear password
      "pbkdf2-sha1$1000$" + salt + "$" + hash,                    // another scheme
      "pbkdf2-sha256$999$" + salt + "$" + hash,                   // too cheap
      "pbkdf2-sha256$100000001$" + salt + "$" + hash,             // too dear
      "pbkdf2-sha256$$" + salt + "$" + hash,                      // no count
      "pbkdf2-sha256$-1000$" + salt + "$" + hash,                 // negative
      "pbkdf2-sha256$1000x$" + salt + "$" + hash,                 // trailing junk
      "pbkdf2-sha256$1000$" + salt.substr(2) + "$" + hash,        // short salt
      "pbkdf2-sha256$1000$" + salt + "$" + hash.substr(1),        // odd hash digits
      "pbkdf2-sha256$1000$" + salt + "$" + hash + "00",           // long hash
      "pbkdf2-sha256$1000$" + salt + "$" + "g" + hash.substr(1),  // not hex
      "pbkdf2-sha256$1000$" + salt + "$" + hash + "$",            // a fifth field
      "pbkdf2-sha256$1000$" + salt + hash,                        // three fields
      "pbkdf2-sha256$1000$" + salt + "$" + hash + "\n\n",         // two line ends
  };
  // The password is the right one throughout, so a parser that overlooked a defect would answer
  // Match or Mismatch and fail here.
  for (const std::string& record : cases) {
    EXPECT_EQ(CheckPasswordRecord(record, "secret"), PasswordVerdict::Malformed) << record;
  }
}

// GoogleTest builds a new fixture object for each test, so each starts with a temporary root of
// its own and no station registered.
class StationStoreTest : public ::testing::Test {
 protected:
  // The ASSERT leaves this helper, not the test that called it; the test goes on and its later
  // checks fail too.
  void Register(const std::string& station, const std::string& password) {
    const Status registered = RegisterStation(temp_.path(), station, password, kCheap);
    ASSERT_TRUE(registered.ok()) << registered.reason();
  }
  StoreVerdict Check(std::string_view station, std::string_view password) {
    return CheckStationPassword(temp_.path(), station, password);
  }

  test::TempDir temp_;
};

TEST_F(StationStoreTest, RegisteredStationSignsOnWithItsPasswordOnly) {
  Register("4711", "Pw-7f3a");
  Register("A_b-9", "other");
  EXPECT_EQ(Check("4711", "Pw-7f3a"), StoreVerdict::Accepted);
  // The password of another registered station does not open this one.
  EXPECT_EQ(Check("4711", "other"), StoreVerdict::WrongPassword);
  EXPECT_EQ(Check("A_b-9", "other"), StoreVerdict::Accepted);
  EXPECT_EQ(Check("4712", "Pw-7f3a"), StoreVerdict::UnknownStation);
  for (const char* sub : kStationSubfolders) {
    EXPECT_TRUE(std::filesystem::is_directory(temp_ / "stations" / "4711" / sub)) << sub;
  }
  // A new password replaces the old one.
  Register("4711", "renewed");
  EXPECT_EQ(Check("4711", "renewed"), StoreVerdict::Accepted);
  EXPECT_EQ(Check("4711", "Pw-7f3a"), StoreVerdict::WrongPassword);
  // The temporary file must be gone after the rename, also when an earlier record was replaced.
  EXPECT_FALSE(std::filesystem::exists(temp_ / "stations" / "4711" / "password.new"));
}

TEST_F(StationStoreTest, PasswordFileIsPrivateWhateverTheUmask) {
  // With a mask of 0 the system takes no permission bits away, so 0600 can come from the writer
  // alone. The mask belongs to the whole process and is put back below.
  const mode_t old_mask = ::umask(0);
  Register("4711", "Pw-7f3a");
  EXPECT_EQ(ModeOf(PasswordFile(temp_.path(), "4711")), 0600u);
  ::umask(0022);
  // The file about to be replaced is opened to everybody; the new record must come out as 0600 and
  // not inherit that mode.
  std::filesystem::permissions(PasswordFile(temp_.path(), "4711"),
                               std::filesystem::perms::all);  // an operator's slip
  Register("4711", "renewed");
  EXPECT_EQ(ModeOf(PasswordFile(temp_.path(), "4711")), 0600u);
  ::umask(old_mask);
  EXPECT_THAT(test::ReadFile(PasswordFile(temp_.path(), "4711")), Not(HasSubstr("renewed")));
}

// The planted records hold the right password, so a number that did reach one of them would be
// accepted and fail the test: ".." would lead from stations/ to ROOT/password, "x/y" to the nested
// file, and "4711/" to the real record.
TEST_F(StationStoreTest, NumbersThatAreNoStationNeverReachTheFileSystem) {
  Register("4711", "Pw-7f3a");
  // A password file reachable through a crafted number must not count.
  test::WriteFile(temp_ / "password", RecordFor("Pw-7f3a"));
  std::filesystem::create_directories(temp_ / "stations" / "x" / "y");
  test::WriteFile(temp_ / "stations" / "x" / "y" / "password",
                  RecordFor("Pw-7f3a"));
  for (const char* number : {"..", ".", "", "x/y", "../..", "4711/", "4711\n", " 4711"}) {
    EXPECT_EQ(Check(number, "Pw-7f3a"), StoreVerdict::UnknownStation) << number;
  }
}

// A password file that exists but holds no usable record is reported as MalformedStore, apart from
// one that is absent.
TEST_F(StationStoreTest, DamagedStoreIsRefusedNotAccepted) {
  Register("4711", "Pw-7f3a");
  const auto file = PasswordFile(temp_.path(), "4711");
  test::WriteFile(file, "Pw-7f3a\n");  // someone stored the clear text
  EXPECT_EQ(Check("4711", "Pw-7f3a"), StoreVerdict::MalformedStore);
  // The record is good up to the 2000 spaces after it, so the excess alone has to cause the
  // refusal.
  test::WriteFile(file, RecordFor("Pw-7f3a") + std::string(2000, ' '));
  EXPECT_EQ(Check("4711", "Pw-7f3a"), StoreVerdict::MalformedStore);
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);  // unreadable as a file
  EXPECT_EQ(Check("4711", "Pw-7f3a"), StoreVerdict::MalformedStore);
  std::filesystem::remove(file);
  // The station's folders are still there: it is the password file that makes a station known.
  EXPECT_EQ(Check("4711", "Pw-7f3a"), StoreVerdict::UnknownStation);
}

TEST_F(StationStoreTest, RegistrationRefusesWhatNoStationCouldSend) {
  struct Case {
    std::string station;
    std::string password;
    const char* error;
  };
  // Each case has one fault, and the reason must name it. The second number has 16 characters, one
  // above the limit; the byte 0xFF is not valid UTF-8 and so has no GBK form.
  const Case cases[] = {
      {"47/11", "secret", "station number"},
      {"1234567890123456", "secret", "station number"},
      {"4711", "", "empty"},
      {"4711", std::string(18, 'x'), "longer than 17"},
      {"4711", "基金申购赎回分红净", "longer than 17"},  // 9 characters, 18 GBK bytes
      {"4711", "bad\xff", "GBK"},
  };
  for (const Case& c : cases) {
    const Status registered = RegisterStation(temp_.path(), c.station, c.password, kCheap);
    EXPECT_FALSE(registered.ok()) << c.station;
    EXPECT_THAT(registered.reason(), HasSubstr(c.error)) << c.password;
  }
  // Both lie within the limit: 17 ASCII bytes, and 8 Chinese characters that take 16 bytes in GBK
  // but 24 in UTF-8. Counting UTF-8 bytes would refuse the second.
  for (const auto& [station, password] :
       {std::pair<std::string, std::string>{"4711", std::string(17, 'x')},
        {"4712", "基金申购赎回分红"}}) {
    const Status registered = RegisterStation(temp_.path(), station, password, kCheap);
    EXPECT_TRUE(registered.ok()) << registered.reason();
  }
  // Registration makes the station's folders but not the root, so a mistyped root is reported
  // instead of created.
  const Status no_root = RegisterStation(temp_ / "none", "4711", "secret", kCheap);
  EXPECT_FALSE(no_root.ok());
  EXPECT_THAT(no_root.reason(), HasSubstr("does not exist"));
}

// Covers a Windows line end, whose carriage return goes too, a last line without an end, and a
// missing file, which gives nullopt and not an empty password.
TEST_F(StationStoreTest, PasswordFileIsItsFirstLine) {
  test::WriteFile(temp_ / "a", "Pw-7f3a\r\nsecond line\n");
  EXPECT_EQ(ReadPasswordFile(temp_ / "a"), "Pw-7f3a");
  test::WriteFile(temp_ / "b", "no line end");
  EXPECT_EQ(ReadPasswordFile(temp_ / "b"), "no line end");
  EXPECT_EQ(ReadPasswordFile(temp_ / "missing"), std::nullopt);
}

}  // namespace
}  // namespace veltra
