/*
 * Checks the matching of certificates against an address or a name, then the verdict and log lines
 * of CheckServerIdentity. Leaf issues certificates with a chosen CN and subjectAltName, so the
 * cases run on real X509 objects. The fixture makes an SSL object but no connection: its tests
 * link an identity to it and pass the certificate in directly.
 */
#include "tls/server_identity.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/test_pki.h"

namespace veltra {
namespace {

in_addr Address(const char* text) {
  in_addr address{};
  EXPECT_EQ(1, inet_pton(AF_INET, text, &address));
  return address;
}

X509_Ptr Leaf(const std::string& common_name, const std::string& alt_names) {
  // Static, so the test CA is made once, on the first call, and later calls reuse it.
  static const test::TestPki pki("Identity Test");
  test::CertOptions options;
  options.subject = test::Subject(common_name);
  options.subject_alt_name = alt_names;
  return pki.Leaf(options).cert;
}

struct AddressCase {
  // Printed when the row fails, since the rows share one expectation in a loop.
  const char* what;
  const char* common_name;
  const char* alt_names;
  const char* dialled;
  bool matches;
};

TEST(ServerIdentityTest, DialledAddressAgainstIpEntriesOrTheCommonName) {
  const AddressCase cases[] = {
      {"one of the IP entries", "veltra-master", "IP:10.0.0.1,IP:127.0.0.9", "127.0.0.9", true},
      {"no IP entry is the dialled one", "veltra-master", "IP:127.0.0.8", "127.0.0.9", false},
      // IP entries rule out the CN, even one that spells the address.
      {"IP entries outrank the CN", "127.0.0.9", "IP:127.0.0.8", "127.0.0.9", false},
      {"only DNS entries: the CN", "127.0.0.9", "DNS:master.test", "127.0.0.9", true},
      {"no alt names: the CN", "127.0.0.9", "", "127.0.0.9", true},
      {"CN of another address", "127.0.0.8", "", "127.0.0.9", false},
      {"CN with more after the address", "127.0.0.9 master", "", "127.0.0.9", false},
      {"a DNS entry spelling the address is no IP entry", "veltra-master", "DNS:127.0.0.9", "127.0.0.9", false},
      {"an IPv6 entry never matches IPv4", "veltra-master", "IP:::ffff:127.0.0.9", "127.0.0.9", false},
  };
  for (const AddressCase& c : cases) {
    const X509_Ptr cert = Leaf(c.common_name, c.alt_names);
    EXPECT_EQ(c.matches, CertificateMatchesAddress(cert.get(), Address(c.dialled))) << c.what;
  }
}

TEST(ServerIdentityTest, ConfiguredNameAgainstDnsEntriesOrTheCommonName) {
  const X509_Ptr named = Leaf("veltra-master", "DNS:master.fund.example,DNS:*.lines.example,IP:127.0.0.9");
  EXPECT_TRUE(CertificateMatchesName(named.get(), "master.fund.example"));
  // Host names compare without regard to case.
  EXPECT_TRUE(CertificateMatchesName(named.get(), "MASTER.fund.example"));
  EXPECT_TRUE(CertificateMatchesName(named.get(), "ground.lines.example"));
  // The wildcard stands for one label only; here it would have to cover "a.ground".
  EXPECT_FALSE(CertificateMatchesName(named.get(), "a.ground.lines.example"));
  EXPECT_FALSE(CertificateMatchesName(named.get(), "veltra-master"));  // DNS entries outrank the CN
  // The certificate does list this address, but as an IP entry, and name matching reads DNS
  // entries.
  EXPECT_FALSE(CertificateMatchesName(named.get(), "127.0.0.9"));
  EXPECT_FALSE(CertificateMatchesName(named.get(), ""));
  const X509_Ptr cn_only = Leaf("master.fund.example", "");
  EXPECT_TRUE(CertificateMatchesName(cn_only.get(), "master.fund.example"));
  EXPECT_FALSE(CertificateMatchesName(cn_only.get(), "other.fund.example"));
}

class CheckServerIdentityTest : public testing::Test {
 protected:
  // ctx_ is declared before ssl_, so it exists when SSL_new uses it.
  CheckServerIdentityTest() : ctx_(SSL_CTX_new(TLS_client_method())), ssl_(SSL_new(ctx_.get())) {}

  bool Check(X509* cert) { return CheckServerIdentity(ssl_.get(), cert, capture_.log); }

  test::LogCapture capture_;
  SSL_CTX_Ptr ctx_;
  SSL_Ptr ssl_;
};

TEST_F(CheckServerIdentityTest, AMismatchNamesWhatWasDialledAndWhatTheCertificateNames) {
  ServerIdentity identity{true, "", Address("127.0.0.9")};
  ASSERT_TRUE(ExpectServerIdentity(ssl_.get(), &identity));
  const X509_Ptr other = Leaf("another-station", "IP:127.0.0.8,DNS:station.test");
  EXPECT_FALSE(Check(other.get()));
  const X509_Ptr right = Leaf("veltra-master", "IP:127.0.0.9");
  EXPECT_TRUE(Check(right.get()));

  // The SSL object holds a pointer to identity, so this change takes effect without linking again.
  identity.name = "master.fund.example";
  // The certificate that just passed by address has no DNS entry, and its CN veltra-master is not
  // the configured name.
  EXPECT_FALSE(Check(right.get()));
  const X509_Ptr named = Leaf("veltra-master", "DNS:master.fund.example");
  EXPECT_TRUE(Check(named.get()));

  // The two accepted checks log nothing. Names follow the order of the certificate's entries, with
  // the CN added last.
  EXPECT_EQ(capture_.Messages(),
            (std::vector<std::string>{
                "服务器证书与所连接的地址不符：连接的是127.0.0.9，证书中的名称为IP:127.0.0.8, DNS:station.test, "
                "CN=another-station，拒绝连接",
                "服务器证书与MasterCertName不符：连接的是127.0.0.9（应为master.fund.example），"
                "证书中的名称为IP:127.0.0.9, CN=veltra-master，拒绝连接"}));
}

TEST_F(CheckServerIdentityTest, ControlCharactersInTheCertificateNamesAreEscaped) {
  ServerIdentity identity{true, "", Address("127.0.0.9")};
  ASSERT_TRUE(ExpectServerIdentity(ssl_.get(), &identity));
  // The CN carries a line break followed by text shaped like a log entry. With no IP entry it is
  // also what gets tried as an address, and it does not parse as one.
  const X509_Ptr forged = Leaf("x\r\n12:00:00  小站端与服务器连接成功", "");
  EXPECT_FALSE(Check(forged.get()));
  const std::vector<std::string> lines = capture_.Messages();
  ASSERT_EQ(lines.size(), 1u);
  // The line break shows up spelled out, CR as \x0d and LF as \x0a, inside the one message.
  EXPECT_NE(lines[0].find("CN=x\\x0d\\x0a12:00:00"), std::string::npos) << lines[0];
}

TEST_F(CheckServerIdentityTest, OffPassesAnyCertificateAndNoIdentityPassesNone) {
  const X509_Ptr other = Leaf("another-station", "IP:127.0.0.8");
  EXPECT_FALSE(Check(other.get()));  // nothing linked: refused
  ServerIdentity off{false, "", Address("127.0.0.9")};
  ASSERT_TRUE(ExpectServerIdentity(ssl_.get(), &off));
  EXPECT_TRUE(Check(other.get()));
  // Only the first check, made before linking, logged: with the check off, the comparison is not
  // reached.
  EXPECT_EQ(capture_.Messages(), (std::vector<std::string>{"不知道所连接的主站地址，无法检查服务器证书，拒绝连接"}));
}

}  // namespace
}  // namespace veltra
