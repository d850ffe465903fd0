#include "tls/x509_text.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log/event_log.h"
#include "text/gbk_text.h"
#include "tls/tls_context.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_pki.h"

namespace veltra {
namespace {

using test::TempDir;

using NamePtr = std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>;

struct Entry {
  const char* field;
  int type;  // MBSTRING_UTF8, or V_ASN1_* for raw bytes stored unchecked
  std::string value;
};

// Builds a name with the entries in the given order. Text entries go through OpenSSL's own
// conversion. The others get around it, so that a case can hold bytes OpenSSL would refuse to
// encode.
NamePtr MakeName(const std::vector<Entry>& entries) {
  NamePtr name(X509_NAME_new(), X509_NAME_free);
  for (const Entry& e : entries) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(e.value.data());
    const int length = static_cast<int>(e.value.size());
    if (e.type == MBSTRING_UTF8) {
      // The -1 appends at the end and the 0 starts a new relative name for each entry, which keeps
      // the order of the list.
      EXPECT_EQ(1, X509_NAME_add_entry_by_txt(name.get(), e.field, MBSTRING_UTF8, bytes, length, -1, 0));
      continue;
    }
    // Stores the bytes as they are, as a peer's encoder might.
    X509_NAME_ENTRY* entry =
        X509_NAME_ENTRY_create_by_txt(nullptr, e.field, V_ASN1_UTF8STRING, bytes, 0);
    // This points into the entry, so the two changes below alter the entry itself. The bytes go in
    // first, then the type is overwritten, for example from UTF8String to BMPString.
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    ASN1_STRING_set(data, bytes, length);
    data->type = e.type;
    X509_NAME_add_entry(name.get(), entry, -1, 0);
    // X509_NAME_add_entry stored a copy, so the original is still owned here.
    X509_NAME_ENTRY_free(entry);
  }
  return name;
}

struct NameCase {
  const char* what;
  std::vector<Entry> entries;
  std::string expected;
};

// GoogleTest finds this by argument lookup and prints the case's label in a failure instead of the
// struct's raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

class X509NameToStringTest : public testing::TestWithParam<NameCase> {};

TEST_P(X509NameToStringTest, GivesSlashSeparatedShortNamesAndUtf8Values) {
  const NamePtr name = MakeName(GetParam().entries);
  EXPECT_EQ(GetParam().expected, X509NameToString(name.get()));
}

const std::string kBmpTest{"\x6d\x4b\x8b\xd5", 4};  // "测试" as UCS-2 big-endian

// In the undecodable case 0xff cannot begin a UTF-8 sequence, so O keeps its "/O=" without a value
// and CN still follows. The label of a case also becomes part of its test name, so it must be
// unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Names, X509NameToStringTest,
    testing::Values(
        NameCase{"CountryAndCommonName", {{"C", MBSTRING_UTF8, "CN"}, {"CN", MBSTRING_UTF8, "Test"}}, "/C=CN/CN=Test"},
        NameCase{"Empty", {}, ""},
        NameCase{"Utf8Organisation",
                 {{"O", MBSTRING_UTF8, "测试基金公司"}, {"OU", MBSTRING_UTF8, "清算部"}},
                 "/O=测试基金公司/OU=清算部"},
        NameCase{"BmpStringValue", {{"CN", V_ASN1_BMPSTRING, kBmpTest}}, "/CN=测试"},
        NameCase{"EntriesKeepTheirOrder",
                 {{"CN", MBSTRING_UTF8, "b"}, {"C", MBSTRING_UTF8, "CN"}, {"CN", MBSTRING_UTF8, "a"}},
                 "/CN=b/C=CN/CN=a"},
        NameCase{"AttributeWithoutShortName", {{"1.2.3.4.5", MBSTRING_UTF8, "x"}}, "/1.2.3.4.5=x"},
        NameCase{"EmailAddress", {{"emailAddress", MBSTRING_UTF8, "ops@example.cn"}}, "/emailAddress=ops@example.cn"},
        NameCase{"UndecodableValueContributesNothing",
                 {{"O", V_ASN1_UTF8STRING, "\xff\xfe bad"}, {"CN", MBSTRING_UTF8, "Test"}},
                 "/O=/CN=Test"}),
    [](const testing::TestParamInfo<NameCase>& param) { return std::string(param.param.what); });

TEST(X509NameToString, NoNameGivesEmptyText) { EXPECT_EQ("", X509NameToString(nullptr)); }

TEST(SubjectNames, NoCertificateGivesEmptyTexts) {
  EXPECT_EQ("", SubjectName(nullptr));
  EXPECT_EQ("", SubjectCommonName(nullptr));
}

TEST(SubjectNames, NameTheSubjectAndItsFirstCommonName) {
  test::CertOptions options;
  // Two commonNames with another entry between them: the full subject must show both in place, and
  // the single lookup must stop at the first.
  options.subject = {{"C", "CN"}, {"CN", "主站"}, {"O", "测试基金公司"}, {"CN", "second"}};
  const test::TestCert cert = test::MakeSelfSigned(options);
  EXPECT_EQ("/C=CN/CN=主站/O=测试基金公司/CN=second", SubjectName(cert.cert.get()));
  EXPECT_EQ("主站", SubjectCommonName(cert.cert.get()));
}

TEST(SubjectNames, CommonNameIsEmptyWithoutOne) {
  test::CertOptions options;
  options.subject = {{"C", "CN"}, {"O", "测试基金公司"}};
  const test::TestCert cert = test::MakeSelfSigned(options);
  EXPECT_EQ("", SubjectCommonName(cert.cert.get()));
}

class DumpOpenSslErrorsTest : public testing::Test {
 protected:
  DumpOpenSslErrorsTest() {
    EXPECT_TRUE(InitOpenSsl(true));  // the error texts
    ERR_clear_error();
  }

  // The day file's lines, decoded, without their time stamps.
  std::vector<std::string> FileLines() { return capture_.FileLines(); }

  test::LogCapture capture_;
  EventLog& log_ = capture_.log;
  test::PanelRecorder& panel_ = capture_.panel;
};

std::string ErrorText(unsigned long error) {
  char text[512];
  ERR_error_string_n(error, text, sizeof text);
  return text;
}

TEST_F(DumpOpenSslErrorsTest, WritesEveryQueuedErrorToTheFileOnly) {
  ERR_raise(ERR_LIB_SSL, SSL_R_NO_CERTIFICATE_SET);
  ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
  // Peeking leaves the queue as it is. The first call sees the oldest error, the second the
  // newest, which is the order the dump must write them in.
  const unsigned long first = ERR_peek_error();
  const unsigned long second = ERR_peek_last_error();

  DumpOpenSslErrors(log_);

  EXPECT_EQ(0UL, ERR_peek_error());
  const std::vector<std::string> expected{"以下为OpenSSL出错信息：", "  " + ErrorText(first), "  " + ErrorText(second)};
  EXPECT_EQ(expected, FileLines());
  // The comparison above would also hold if both sides had only numeric codes. This shows that the
  // reason texts are loaded.
  EXPECT_NE(std::string::npos, expected[1].find("no certificate set"));
  EXPECT_TRUE(panel_.Lines().empty());
}

TEST_F(DumpOpenSslErrorsTest, EmptyQueueWritesNothing) {
  DumpOpenSslErrors(log_);
  EXPECT_FALSE(std::filesystem::exists(log_.DayFilePath()));
}

}  // namespace
}  // namespace veltra
