/*
 * Checks that a trust store is built correctly from DER bytes and that the built-in bytes are
 * those of the configured file. The store tests pass a good certificate, no bytes and undecodable
 * bytes, then look at both the returned handle and the captured messages, because an empty store
 * and an empty handle are different results.
 */
#include "tls/builtin_ca.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log/event_log.h"
#include "text/gbk_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_pki.h"

namespace veltra {
namespace {

// A view, not a copy: the string must live until the call that reads it returns, which a temporary
// in the same expression does.
std::span<const unsigned char> Bytes(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

int CertificatesIn(const X509_STORE* store) {
  int count = 0;
  // The list still belongs to the store and must not be freed. It can hold CRLs as well, hence the
  // type test below.
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++count;
  }
  return count;
}

class CaStoreFromDerTest : public testing::Test {
 protected:
  std::vector<std::string> PanelLines() { return capture_.Messages(); }

  test::LogCapture capture_;
  EventLog& log_ = capture_.log;
};

TEST_F(CaStoreFromDerTest, HoldsTheGivenCertificate) {
  const test::TestCert ca = test::MakeSelfSigned(test::CaOptions("Built-in Test CA"));
  const X509_STORE_Ptr store = CaStoreFromDer(Bytes(test::ToDer(ca.cert.get())), log_);
  ASSERT_TRUE(store);
  ASSERT_EQ(1, CertificatesIn(store.get()));
  const X509* held = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(X509_STORE_get0_objects(store.get()), 0));
  EXPECT_EQ(0, X509_cmp(held, ca.cert.get()));
  EXPECT_TRUE(PanelLines().empty());
}

TEST_F(CaStoreFromDerTest, NoBytesGiveAStoreWithoutAnchors) {
  const X509_STORE_Ptr store = CaStoreFromDer({}, log_);
  ASSERT_TRUE(store);
  EXPECT_EQ(0, CertificatesIn(store.get()));
  EXPECT_TRUE(PanelLines().empty());
}

TEST_F(CaStoreFromDerTest, BytesThatDoNotDecodeAreLoggedAndGiveNoStore) {
  const test::TestCert ca = test::MakeSelfSigned(test::CaOptions("Built-in Test CA"));
  const std::string der = test::ToDer(ca.cert.get());
  // The second input is the first half of a real certificate, so its outer length promises more
  // bytes than follow.
  for (const std::string& broken : {std::string("not DER at all"), der.substr(0, der.size() / 2)}) {
    EXPECT_FALSE(CaStoreFromDer(Bytes(broken), log_));
  }
  EXPECT_EQ((std::vector<std::string>{"d2i_X509 CA failed!\n", "d2i_X509 CA failed!\n"}), PanelLines());
}

TEST(BuiltinCaDer, IsTheConfiguredFileByteForByte) {
  const std::string configured = VELTRA_BUILTIN_CA_FILE;
  const std::span<const unsigned char> built_in = BuiltinCaDer();
  if (configured.empty()) {
    EXPECT_TRUE(built_in.empty());
    return;
  }
  const std::string file = test::ReadFile(configured);
  // Without this, an empty read would equal an empty built-in array and the comparison would prove
  // nothing.
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file, std::string(reinterpret_cast<const char*>(built_in.data()), built_in.size()));
  // d2i_X509 advances the pointer it is given, so it gets a copy.
  const unsigned char* cursor = built_in.data();
  const X509_Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(built_in.size())));
  EXPECT_TRUE(cert) << "the configured file is a DER certificate";
}

}  // namespace
}  // namespace veltra
