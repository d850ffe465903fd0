/*
 * Builds client contexts with InitTlsContext and takes them through real handshakes with a server
 * in the same thread, joined by a pair of memory BIOs. The fixture owns the folder searched for
 * ca.cer, the settings, the log and two unrelated PKIs. A test first writes ca.cer or sets the
 * built-in CA, then builds the context, connects, and compares the outcome and the logged lines
 * with what it expects. That order matters, since the trust anchors and settings are read while
 * the context is built. Three table-driven suites cover refused certificates, the source of the
 * trust anchors and the lowest protocol version.
 */
#include "tls/tls_context.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "log/event_log.h"
#include "text/gbk_text.h"
#include "tls/server_identity.h"
#include "tls/x509_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_pki.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using test::CertOptions;
using test::TestCert;
using test::TestPki;

// ---- An in-process TLS server and the handshake between the two ends ----

int AcceptAnyClient(int, X509_STORE_CTX*) { return 1; }

// The chain pointers are borrowed and need to stay valid only until MakeServerContext returns.
struct ServerOptions {
  std::vector<const X509*> chain;  // sent after the leaf
  int max_version = 0;             // 0: the library's highest
  bool ask_client_certificate = false;
};

SSL_CTX_Ptr MakeServerContext(const TestCert& leaf, const ServerOptions& options = {}) {
  SSL_CTX_Ptr ctx(SSL_CTX_new(TLS_server_method()));
  EXPECT_TRUE(ctx);
  EXPECT_EQ(1, SSL_CTX_use_certificate(ctx.get(), leaf.cert.get()));
  EXPECT_EQ(1, SSL_CTX_use_PrivateKey(ctx.get(), leaf.key.get()));
  for (const X509* cert : options.chain) {
    // add1 takes a reference of its own, so the context keeps the certificate alive. The cast is
    // needed because the call takes a non-const pointer to count that reference.
    EXPECT_EQ(1, SSL_CTX_add1_chain_cert(ctx.get(), const_cast<X509*>(cert)));
  }
  if (options.max_version != 0) {
    SSL_CTX_set_max_proto_version(ctx.get(), options.max_version);
    // The server needs the same lowering as the client: at a higher level it could not sign a TLS
    // 1.0 or 1.1 handshake, and the old-master cases would fail on its side.
    if (options.max_version < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx.get(), 0);
  }
  // SSL_VERIFY_PEER alone asks for a certificate but goes on when the client sends none. The
  // callback accepts whatever does arrive, so the server needs no trust store.
  if (options.ask_client_certificate) SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, AcceptAnyClient);
  return ctx;
}

struct Handshake {
  bool client_ok = false;
  bool server_ok = false;
  SSL_Ptr client;
  SSL_Ptr server;
};

// Running means that the end is waiting for bytes from the other one; Done and Failed are final,
// and such an end is not stepped again.
enum class Progress { Running, Done, Failed };

Progress Step(SSL* ssl) {
  if (SSL_do_handshake(ssl) == 1) return Progress::Done;
  // SSL_get_error only needs to know that the result was not positive, so 0 stands for any
  // failure. It also looks at the thread's error queue, so no other OpenSSL call may come between
  // the handshake step and this one.
  const int error = SSL_get_error(ssl, 0);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return Progress::Running;
  return Progress::Failed;
}

// Drives both ends over an in-memory BIO pair until each has finished or
// failed (or neither moves any more).
Handshake RunHandshake(SSL_CTX* client_ctx, SSL_CTX* server_ctx) {
  Handshake h;
  h.client.reset(SSL_new(client_ctx));
  h.server.reset(SSL_new(server_ctx));
  // Whom the certificate names is checked elsewhere (server_identity_test).
  static ServerIdentity any_name{false, "", {}};
  EXPECT_TRUE(ExpectServerIdentity(h.client.get(), &any_name));
  BIO* client_end = nullptr;
  BIO* server_end = nullptr;
  // Whatever one end writes, the other reads. A size of 0 selects the library's default buffer
  // size.
  EXPECT_EQ(1, BIO_new_bio_pair(&client_end, 0, &server_end, 0));
  // The same BIO serves for reading and writing, and SSL_set_bio then takes over its single
  // reference, so nothing is freed here.
  SSL_set_bio(h.client.get(), client_end, client_end);
  SSL_set_bio(h.server.get(), server_end, server_end);
  SSL_set_connect_state(h.client.get());
  SSL_set_accept_state(h.server.get());
  Progress client = Progress::Running;
  Progress server = Progress::Running;
  // Both ends share one thread, so they take turns, each going as far as the bytes it has allow.
  // The limit of 64 rounds ends the loop when one end keeps waiting for another that has already
  // failed.
  for (int round = 0; round < 64 && (client == Progress::Running || server == Progress::Running); ++round) {
    if (client == Progress::Running) client = Step(h.client.get());
    if (server == Progress::Running) server = Step(h.server.get());
  }
  // An end still Running after the last round counts as not connected.
  h.client_ok = client == Progress::Done;
  h.server_ok = server == Progress::Done;
  return h;
}

// ---- The station's side: a log with its panel lines, the executable's folder ----

class TlsContextTest : public testing::Test {
 protected:
  // Runs before each test. Starting OpenSSL again is harmless: its initialisation does its work
  // once and then just reports success.
  TlsContextTest() {
    fs::create_directories(exe_dir());
    fs::create_directories(dir_ / "log");
    log_.FixLogDir(exe_dir().string());
    EXPECT_TRUE(InitOpenSsl(true));
    ERR_clear_error();  // what earlier tests of this thread left behind
    settings_.exe_dir = exe_dir().string();
    settings_.builtin_ca_der = {};  // the build's own CA stays out of the tests
  }

  fs::path exe_dir() const { return dir_ / "bin"; }
  fs::path ca_cer() const { return exe_dir() / "ca.cer"; }

  void SetBuiltin(const std::string& der) {
    // The bytes are stored in the fixture first because the settings keep only a span. A span over
    // the argument would dangle as soon as a caller's temporary string was gone.
    builtin_der_ = der;
    settings_.builtin_ca_der = {reinterpret_cast<const unsigned char*>(builtin_der_.data()), builtin_der_.size()};
  }

  // The day file's lines, decoded from GBK, without their time stamps.
  std::vector<std::string> Lines() {
    const std::string gbk = test::ReadFile(log_.DayFilePath());
    const std::string text = GbkToUtf8(gbk).value_or("(not GBK)");
    std::vector<std::string> lines;
    size_t start = 0;
    // A line counts only once its "\r\n" is found, so an unfinished tail is left out. A lone "\n"
    // at the end of a message stays in the line, which is why some expected lines end with one.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      // Eight characters of time and two blanks make ten. For "09:30:00  abc\r\n" with start 0,
      // end is 13, and substr(10, 3) gives "abc".
      lines.push_back(text.substr(start + 10, end - start - 10));  // "hh:mm:ss  "
    }
    return lines;
  }

  // A leaf for the server, under the intermediate of pki.
  static TestCert ServerLeaf(const TestPki& pki, const std::string& organisation = "") {
    CertOptions options;
    options.subject = test::Subject("master.test", organisation);
    return pki.Leaf(options);
  }

  // Connects to a server that sends the leaf and the intermediate of pki.
  Handshake ConnectTo(const SSL_CTX_Ptr& client, const TestCert& leaf, const TestPki& pki,
                      ServerOptions options = {}) {
    // The intermediate comes straight after the leaf. A client that trusts only the root could not
    // build the chain without it. The options were passed by value, so the caller's chain is
    // unchanged.
    options.chain.insert(options.chain.begin(), pki.intermediate.cert.get());
    // This handle goes away on return, but the SSL objects in the Handshake hold references to
    // their contexts, so the result can still be examined.
    const SSL_CTX_Ptr server = MakeServerContext(leaf, options);
    return RunHandshake(client.get(), server.get());
  }

  // A client whose RSA key signs only PKCS#1 v1.5 (a token without raw RSA),
  // with the settings as they are, against a server that asks for the
  // client's certificate.
  Handshake ConnectWithAPkcs1OnlyKey() {
    test::WritePem(ca_cer(), {pki_.root.cert.get()});
    CertOptions options;
    options.subject = test::Subject("0001");
    options.key = test::KeyKind::Rsa2048;
    const TestCert client = pki_.Leaf(options);
    // The third value is pkcs1_only. The key is an ordinary RSA key, so the limits seen in the
    // handshake come from the context and not from the key.
    const SSL_CTX_Ptr ctx = InitTlsContext({client.cert, client.key, true}, settings_, log_);
    if (!ctx) {
      // An ASSERT cannot be used in a function that returns a value. The empty Handshake has both
      // flags false, so the callers' ASSERT_TRUE stops them before they touch its null SSL
      // handles.
      ADD_FAILURE() << "no TLS context";
      return {};
    }
    ServerOptions server;
    server.ask_client_certificate = true;
    return ConnectTo(ctx, ServerLeaf(pki_), pki_, server);
  }

  // The order of these members matters: log_ is built on clock_ and panel_ on log_, and
  // destruction runs the other way, with the folder removed after the log is gone. Contexts are
  // locals of the tests, so the log they borrow outlives them.
  test::TempDir dir_;
  test::TestClock clock_;
  EventLog log_{clock_};
  test::PanelRecorder panel_{log_};
  TlsSettings settings_;
  std::string builtin_der_;
  // Two separate hierarchies, each with its own root and intermediate: trusting the root of one
  // says nothing about leaves of the other.
  TestPki pki_{"Veltra Test"};
  TestPki other_{"Stranger"};
};

TEST_F(TlsContextTest, AcceptsAServerChainedToTheCaOfCaCer) {
  test::WritePem(ca_cer(), {pki_.root.cert.get()});
  const SSL_CTX_Ptr ctx = InitTlsContext({}, settings_, log_);
  ASSERT_TRUE(ctx);

  const Handshake h = ConnectTo(ctx, ServerLeaf(pki_), pki_);

  EXPECT_TRUE(h.client_ok);
  EXPECT_TRUE(h.server_ok);
  // The one line comes from building the context. A server that passes verification adds none.
  EXPECT_EQ(std::vector<std::string>{"小站使用软加密"}, Lines());
  ASSERT_EQ(1u, panel_.Lines().size());
  EXPECT_EQ("小站使用软加密", panel_.Lines()[0].substr(10)) << "the info panel shows the line too";
}

TEST_F(TlsContextTest, UsesOpenSslWorkaroundsAndVerifiesThePeer) {
  // No ca.cer exists and the built-in CA is empty here. The context is built all the same; it just
  // trusts nobody.
  const SSL_CTX_Ptr ctx = InitTlsContext({}, settings_, log_);
  ASSERT_TRUE(ctx);
  // Masked because OpenSSL may set further options by default; what counts is that every bit of
  // SSL_OP_ALL is there.
  EXPECT_EQ(static_cast<uint64_t>(SSL_OP_ALL), SSL_CTX_get_options(ctx.get()) & SSL_OP_ALL);
  EXPECT_EQ(SSL_VERIFY_PEER, SSL_CTX_get_verify_mode(ctx.get()));
  EXPECT_EQ(&VerifyServerCertificate, SSL_CTX_get_verify_callback(ctx.get()));
  EXPECT_EQ(TLS1_2_VERSION, SSL_CTX_get_min_proto_version(ctx.get()));
  EXPECT_EQ(nullptr, SSL_CTX_get0_certificate(ctx.get()));
}

// ---- Refused server certificates: the chain lines and the reason ----

enum class Fault {
  UnknownCa,
  ExpiredLeaf,
  ExpiredIntermediate,
  NotYetValidLeaf,
  SelfSignedLeaf,
  UntrustedRootSent,
  OnlyIntermediateTrusted,
};

// One row of the refusal table: the server's fault, and the error, marked certificate and reason
// line it must lead to.
struct FaultCase {
  const char* name;
  Fault fault;
  long error;
  // Depth of the certificate that gets the '*': 0 is the leaf, 1 its issuer, 2 the issuer of that
  // one.
  int marked_depth;
  const char* format;  // of the reason line, with the number and OpenSSL's text
};

constexpr const char* kIssuerMissing = "找不到服务器证书签发者的证书，验证服务器证书失败（%ld, %s）";
constexpr const char* kNotYetValid = "服务器证书的有效期未到，证书无效（%ld, %s）";
constexpr const char* kExpired = "服务器证书超出有效期，证书无效（%ld, %s）";
constexpr const char* kGeneric = "服务器证书验证失败，X509_STORE_CTX_get_error=%ld, %s";

// The trusted pointers are borrowed from the fixture's PKIs. The other certificates are held by
// counted handles, since some are issued inside MakeScenario and must survive its return.
struct Scenario {
  std::vector<const X509*> trusted;  // ca.cer
  TestCert leaf;
  std::vector<X509_Ptr> sent_chain;      // after the leaf
  // Not always the leaf plus what was sent: OpenSSL also adds issuers that it finds in the trust
  // store.
  std::vector<X509_Ptr> expected_chain;  // as the station logs it
};

// Both limits are seconds relative to now: (-kDay, kDay) is valid today, (-2 * kDay, -kDay) ended
// yesterday, and (kDay, 2 * kDay) starts tomorrow.
CertOptions LeafOptions(int64_t not_before, int64_t not_after) {
  CertOptions options;
  options.subject = test::Subject("master.test");
  options.not_before = not_before;
  options.not_after = not_after;
  return options;
}

constexpr int64_t kDay = 86400;

// Cases that break out of the switch share the ending below, where the chain reaches the trusted
// root. Cases that return have a chain of another shape and fill it in themselves.
Scenario MakeScenario(Fault fault, const TestPki& pki, const TestPki& other) {
  Scenario s;
  s.trusted = {pki.root.cert.get()};
  TestCert intermediate = pki.intermediate;
  switch (fault) {
    case Fault::UnknownCa:
      // The foreign root is neither trusted nor sent, so the chain stops at the intermediate:
      // error 20 at depth 1.
      intermediate = other.intermediate;
      s.leaf = Issue(LeafOptions(-kDay, kDay), intermediate);
      s.sent_chain = {intermediate.cert};
      s.expected_chain = {s.leaf.cert, intermediate.cert};
      return s;
    case Fault::ExpiredLeaf:
      s.leaf = Issue(LeafOptions(-2 * kDay, -kDay), intermediate);
      break;
    case Fault::ExpiredIntermediate: {
      CertOptions expired = test::CaOptions("Expired Intermediate CA");
      expired.not_before = -2 * kDay;
      expired.not_after = -kDay;
      // Replaces the local intermediate, so the expired one both signs the leaf and is sent. The
      // leaf itself is in date, which puts the mark at depth 1.
      intermediate = Issue(expired, pki.root);
      s.leaf = Issue(LeafOptions(-kDay, kDay), intermediate);
      break;
    }
    case Fault::NotYetValidLeaf:
      s.leaf = Issue(LeafOptions(kDay, 2 * kDay), intermediate);
      break;
    case Fault::SelfSignedLeaf:
      s.leaf = test::MakeSelfSigned(LeafOptions(-kDay, kDay));
      // The leaf is its own issuer, so the chain has one certificate and the error is 18 at depth
      // 0.
      s.expected_chain = {s.leaf.cert};
      return s;
    case Fault::UntrustedRootSent:
      s.leaf = Issue(LeafOptions(-kDay, kDay), other.intermediate);
      // With its root sent as well, the foreign chain is complete but ends in a self-signed
      // certificate that is not trusted: error 19 at depth 2.
      s.sent_chain = {other.intermediate.cert, other.root.cert};
      s.expected_chain = {s.leaf.cert, other.intermediate.cert, other.root.cert};
      return s;
    case Fault::OnlyIntermediateTrusted:
      // The client finds the intermediate in its store, so the server need not send it. A trusted
      // certificate that is not self-signed does not end the chain by default; the search goes on
      // for its issuer and fails with error 2 at depth 1.
      s.trusted = {pki.intermediate.cert.get()};
      s.leaf = Issue(LeafOptions(-kDay, kDay), intermediate);
      s.expected_chain = {s.leaf.cert, intermediate.cert};
      return s;
  }
  // The root is not sent; the client adds it from ca.cer, so it is logged as the third
  // certificate.
  s.sent_chain = {intermediate.cert};
  s.expected_chain = {s.leaf.cert, intermediate.cert, pki.root.cert};
  return s;
}

std::string Format(const char* format, long error) {
  char line[512];
  // Each format takes a long and then a string, in this order. With kExpired and 10 the brackets
  // hold "10, certificate has expired".
  std::snprintf(line, sizeof line, format, error, X509_verify_cert_error_string(error));
  return line;
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class RefusedServerTest : public TlsContextTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(RefusedServerTest, LogsTheChainWithTheFailingCertificateMarkedAndTheReason) {
  const FaultCase& c = GetParam();
  const Scenario s = MakeScenario(c.fault, pki_, other_);
  test::WritePem(ca_cer(), s.trusted);
  const SSL_CTX_Ptr ctx = InitTlsContext({}, settings_, log_);
  ASSERT_TRUE(ctx);
  ServerOptions server;
  for (const X509_Ptr& cert : s.sent_chain) server.chain.push_back(cert.get());
  // ConnectTo is not used because it always sends an intermediate, while two of the cases send the
  // leaf alone.
  const SSL_CTX_Ptr server_ctx = MakeServerContext(s.leaf, server);

  const Handshake h = RunHandshake(ctx.get(), server_ctx.get());

  EXPECT_FALSE(h.client_ok);
  // The server fails too: the client stops before its Finished message, without which the server
  // cannot complete.
  EXPECT_FALSE(h.server_ok);
  EXPECT_EQ(c.error, SSL_get_verify_result(h.client.get()));
  std::vector<std::string> expected{"小站使用软加密", "以下为服务器提供的证书信息："};
  // For ExpiredIntermediate, marked_depth is 1, so the second line has the '*' and the first and
  // third have a blank in its place.
  for (size_t i = 0; i < s.expected_chain.size(); ++i) {
    expected.push_back(std::string("   ") + (static_cast<int>(i) == c.marked_depth ? '*' : ' ') +
                       (i == 0 ? "主题名" : "签名者") + "：" + SubjectName(s.expected_chain[i].get()));
  }
  // The reason comes last because the callback logs the chain before the error.
  expected.push_back(Format(c.format, c.error));
  EXPECT_EQ(expected, Lines());
}

// Errors 18 and 20 have no case of their own in the callback's switch and so get the generic line;
// 2 and 19 share the line about the missing issuer.
INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedServerTest,
    testing::Values(FaultCase{"UnknownCa", Fault::UnknownCa, 20, 1, kGeneric},
                    FaultCase{"ExpiredLeaf", Fault::ExpiredLeaf, 10, 0, kExpired},
                    FaultCase{"ExpiredIntermediate", Fault::ExpiredIntermediate, 10, 1, kExpired},
                    FaultCase{"NotYetValidLeaf", Fault::NotYetValidLeaf, 9, 0, kNotYetValid},
                    FaultCase{"SelfSignedLeaf", Fault::SelfSignedLeaf, 18, 0, kGeneric},
                    FaultCase{"UntrustedRootSent", Fault::UntrustedRootSent, 19, 2, kIssuerMissing},
                    FaultCase{"OnlyIntermediateTrusted", Fault::OnlyIntermediateTrusted, 2, 1, kIssuerMissing}),
    [](const testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

TEST_F(TlsContextTest, EachContextLogsToItsOwnLog) {
  // ca.cer holds the other root, so both contexts refuse a leaf of pki_.
  test::WritePem(ca_cer(), {other_.root.cert.get()});
  test::TempDir other_dir;
  fs::create_directories(other_dir / "bin");
  fs::create_directories(other_dir / "log");
  EventLog other_log(clock_);
  other_log.FixLogDir((other_dir / "bin").string());
  // The settings are the same and only the log differs, so the place where the refusal appears
  // shows that the callback finds its log through the context.
  const SSL_CTX_Ptr first = InitTlsContext({}, settings_, log_);
  const SSL_CTX_Ptr second = InitTlsContext({}, settings_, other_log);

  EXPECT_FALSE(ConnectTo(second, ServerLeaf(pki_), pki_).client_ok);

  EXPECT_EQ(std::vector<std::string>{"小站使用软加密"}, Lines());
  EXPECT_NE(std::string::npos, test::ReadFile(other_log.DayFilePath()).find("X509_STORE_CTX_get_error=20"));
}

// ---- Where the trust anchors come from ----

enum class CaCer { Missing, PemRoot, PemOther, DerRoot, Folder };
enum class Builtin { None, Root, Other, Garbage };

// Root is the CA that issued the server's chain and Other one that did not; accepted tells whether
// that server gets through.
struct StoreCase {
  const char* name;
  CaCer ca_cer;
  Builtin builtin;
  bool accepted;
  std::vector<std::string> lines;  // logged while the context is built
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class TrustStoreTest : public TlsContextTest, public testing::WithParamInterface<StoreCase> {};

TEST_P(TrustStoreTest, TakesCaCerAsPemElseTheBuiltInCa) {
  const StoreCase& c = GetParam();
  switch (c.ca_cer) {
    case CaCer::Missing: break;
    case CaCer::PemRoot: test::WritePem(ca_cer(), {pki_.root.cert.get()}); break;
    case CaCer::PemOther: test::WritePem(ca_cer(), {other_.root.cert.get()}); break;
    case CaCer::DerRoot: test::WriteDer(ca_cer(), pki_.root.cert.get()); break;
    // Something named ca.cer exists but cannot be read as a file.
    case CaCer::Folder: fs::create_directories(ca_cer()); break;
  }
  switch (c.builtin) {
    case Builtin::None: break;
    case Builtin::Root: SetBuiltin(test::ToDer(pki_.root.cert.get())); break;
    case Builtin::Other: SetBuiltin(test::ToDer(other_.root.cert.get())); break;
    case Builtin::Garbage: SetBuiltin("\x30\x82\x01\x00 not a certificate"); break;
  }

  const SSL_CTX_Ptr ctx = InitTlsContext({}, settings_, log_);

  ASSERT_TRUE(ctx);
  // Peeked at before the handshake, which works on the same error queue. Errors can come from the
  // failed load of ca.cer or from decoding the built-in bytes.
  EXPECT_EQ(0UL, ERR_peek_error()) << "the failed load leaves no errors behind";
  EXPECT_EQ(c.lines, Lines());
  const Handshake h = ConnectTo(ctx, ServerLeaf(pki_), pki_);
  EXPECT_EQ(c.accepted, h.client_ok);
  if (!c.accepted) {
    // An empty store and a store with the wrong root end alike: the issuer of the intermediate is
    // not found.
    EXPECT_EQ(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, SSL_get_verify_result(h.client.get()));
  }
}

const std::vector<std::string> kSoft{"小站使用软加密"};

// The rows work in pairs. DerRoot is accepted with Builtin::Root but refused with Builtin::Other,
// so a DER ca.cer is not read. PemOther with Builtin::Root is refused, so a ca.cer that loads
// replaces the built-in CA instead of adding to it.
INSTANTIATE_TEST_SUITE_P(
    Stores, TrustStoreTest,
    testing::Values(StoreCase{"PemCaCerIsTrusted", CaCer::PemRoot, Builtin::Other, true, kSoft},
                    StoreCase{"PemCaCerReplacesTheBuiltInCa", CaCer::PemOther, Builtin::Root, false, kSoft},
                    StoreCase{"DerCaCerFallsBackToTheBuiltInCa", CaCer::DerRoot, Builtin::Root, true, kSoft},
                    StoreCase{"DerCaCerIsNotTrusted", CaCer::DerRoot, Builtin::Other, false, kSoft},
                    StoreCase{"MissingCaCerFallsBack", CaCer::Missing, Builtin::Root, true, kSoft},
                    StoreCase{"UnreadableCaCerFallsBack", CaCer::Folder, Builtin::Root, true, kSoft},
                    StoreCase{"NoAnchorAtAll", CaCer::Missing, Builtin::None, false, kSoft},
                    StoreCase{"BrokenBuiltInCa", CaCer::Missing, Builtin::Garbage, false,
                              {"小站使用软加密", "d2i_X509 CA failed!\n"}}),
    [](const testing::TestParamInfo<StoreCase>& param) { return std::string(param.param.name); });

TEST_F(TlsContextTest, TrustsEveryCaOfAPemCaCer) {
  // The root needed first is second in the file, so a loader that stopped after one certificate
  // would fail the first connection below.
  test::WritePem(ca_cer(), {other_.root.cert.get(), pki_.root.cert.get()});
  const SSL_CTX_Ptr ctx = InitTlsContext({}, settings_, log_);
  ASSERT_TRUE(ctx);

  EXPECT_TRUE(ConnectTo(ctx, ServerLeaf(pki_), pki_).client_ok);
  EXPECT_TRUE(ConnectTo(ctx, ServerLeaf(other_), other_).client_ok);
  EXPECT_EQ(kSoft, Lines());
}

// ---- The client credential ----

TEST_F(TlsContextTest, PresentsTheClientCertificateAndNamesItInUtf8) {
  test::WritePem(ca_cer(), {pki_.root.cert.get()});
  CertOptions options;
  options.subject = test::Subject("0001", "测试基金公司");
  options.key = test::KeyKind::Rsa2048;
  const TestCert client = pki_.Leaf(options);
  const SSL_CTX_Ptr ctx = InitTlsContext({client.cert, client.key}, settings_, log_);
  ASSERT_TRUE(ctx);
  ServerOptions server;
  server.ask_client_certificate = true;

  const Handshake h = ConnectTo(ctx, ServerLeaf(pki_, "主站运营中心"), pki_, server);
  ASSERT_TRUE(h.client_ok);
  ASSERT_TRUE(h.server_ok);
  // Called here by hand, since the verify callback logs nothing for a server it accepts.
  LogServerCertificate(h.client.get(), log_);

  const X509* seen = SSL_get0_peer_certificate(h.server.get());
  ASSERT_NE(nullptr, seen);
  EXPECT_EQ(0, X509_cmp(seen, client.cert.get()));
  const std::vector<std::string> expected{"小站使用证书：'/C=CN/O=测试基金公司/CN=0001'",
                                          "服务器证书：'/C=CN/O=主站运营中心/CN=master.test'"};
  EXPECT_EQ(expected, Lines());
  const std::string file = test::ReadFile(log_.DayFilePath());
  EXPECT_NE(std::string::npos, file.find(Utf8ToGbk("测试基金公司").value())) << "the file is GBK";
  // Together with the check above, this shows that the name was converted, not written in both
  // encodings.
  EXPECT_EQ(std::string::npos, file.find("测试基金公司"));
}

TEST_F(TlsContextTest, SoftwareEncryptionPresentsNoCertificate) {
  test::WritePem(ca_cer(), {pki_.root.cert.get()});
  const SSL_CTX_Ptr ctx = InitTlsContext({}, settings_, log_);
  ASSERT_TRUE(ctx);
  ServerOptions server;
  server.ask_client_certificate = true;

  const Handshake h = ConnectTo(ctx, ServerLeaf(pki_), pki_, server);

  EXPECT_TRUE(h.client_ok);
  // The server did ask; it completed the handshake because its context does not insist on an
  // answer.
  EXPECT_EQ(nullptr, SSL_get0_peer_certificate(h.server.get()));
  EXPECT_EQ(kSoft, Lines());
}

TEST_F(TlsContextTest, RefusesACertificateTooWeakForTheSecurityLevel) {
  CertOptions options;
  options.subject = test::Subject("0001");
  options.key = test::KeyKind::Rsa512;
  const TestCert weak = pki_.Leaf(options);

  // The minimum of "1.2" leaves the security level at its default, which rejects a 512-bit RSA key
  // when the certificate is loaded, before any connection.
  EXPECT_FALSE(InitTlsContext({weak.cert, weak.key}, settings_, log_));
  EXPECT_EQ(std::vector<std::string>{"SSL_CTX_use_certificate failed!\n"}, Lines());
}

TEST_F(TlsContextTest, RefusesAKeyThatDoesNotMatchTheCertificate) {
  CertOptions options;
  options.subject = test::Subject("0001");
  options.key = test::KeyKind::Rsa2048;
  const TestCert client = pki_.Leaf(options);
  const EVP_PKEY_Ptr stranger = test::MakeKey(test::KeyKind::Rsa2048);

  // The certificate is loaded first and the key is then compared with it, so the mismatch shows up
  // at the key. The line naming the certificate is written only after both have loaded.
  EXPECT_FALSE(InitTlsContext({client.cert, stranger}, settings_, log_));
  EXPECT_EQ(std::vector<std::string>{"SSL_CTX_use_PrivateKey failed!\n"}, Lines());
}

// A key that signs only PKCS#1 v1.5 (a token without raw RSA) against a
// server that would take TLS 1.3 and PSS: the station must step down to what
// the key can do, or every handshake fails at the client's signature.
TEST_F(TlsContextTest, APkcs1OnlyKeySignsWithPkcs1OverTls12) {
  const Handshake h = ConnectWithAPkcs1OnlyKey();
  ASSERT_TRUE(h.client_ok);
  ASSERT_TRUE(h.server_ok);
  EXPECT_EQ(TLS1_2_VERSION, SSL_version(h.server.get()));
  int signature_type = NID_undef;
  // Asked of the server, whose peer signed with the client's key. NID_rsaEncryption stands for
  // PKCS#1 v1.5; a PSS signature would give NID_rsassaPss.
  ASSERT_EQ(1, SSL_get_peer_signature_type_nid(h.server.get(), &signature_type));
  EXPECT_EQ(NID_rsaEncryption, signature_type) << OBJ_nid2sn(signature_type);
  const std::vector<std::string> expected{"小站使用证书：'/C=CN/CN=0001'",
                                          "EKey不支持PSS签名，与服务器的连接使用TLS 1.2和PKCS#1签名"};
  EXPECT_EQ(expected, Lines());
}

// TLS 1.3 leaves such a key no signature at all, so the client goes on
// without its certificate (which a master that requires one refuses). The
// setting is not quietly overruled; the line says what will happen.
TEST_F(TlsContextTest, APkcs1OnlyKeyUnderAMinimumOfTls13IsReported) {
  settings_.min_version = "1.3";
  const Handshake h = ConnectWithAPkcs1OnlyKey();
  // In TLS 1.3 the client finishes first. The server is done only after reading the client's
  // certificate message and Finished, so its flag covers the whole exchange.
  ASSERT_TRUE(h.server_ok);
  EXPECT_EQ(TLS1_3_VERSION, SSL_version(h.server.get()));
  EXPECT_EQ(nullptr, SSL_get0_peer_certificate(h.server.get()));
  const std::vector<std::string> expected{"小站使用证书：'/C=CN/CN=0001'",
                                          "EKey不支持PSS签名，而TlsMinVersion要求TLS 1.3，服务器要求证书时连接将失败"};
  EXPECT_EQ(expected, Lines());
}

// ---- The lowest protocol version ----

struct VersionCase {
  const char* name;
  const char* setting;
  int server_max;  // 0: the library's highest
  bool connects;
  // Compared only when the case connects; the refused cases carry 0.
  int negotiated;
  std::vector<std::string> lines;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class MinVersionTest : public TlsContextTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(MinVersionTest, AcceptsTheSettingAndNothingOlder) {
  const VersionCase& c = GetParam();
  test::WritePem(ca_cer(), {pki_.root.cert.get()});
  settings_.min_version = c.setting;
  const SSL_CTX_Ptr ctx = InitTlsContext({}, settings_, log_);
  ASSERT_TRUE(ctx);
  ServerOptions server;
  server.max_version = c.server_max;

  const Handshake h = ConnectTo(ctx, ServerLeaf(pki_), pki_, server);

  EXPECT_EQ(c.connects, h.client_ok);
  if (c.connects) {
    EXPECT_EQ(c.negotiated, SSL_version(h.client.get()));
  }
  EXPECT_EQ(c.lines, Lines());
}

// The setting is a floor, not a choice: "1.1" still gives TLS 1.3 with a server that has it, and
// gives 1.1 only when the server stops there. "1.4" is refused by a TLS 1.1 server because it was
// replaced by 1.2. Its warning precedes the credential line because the version is set first.
INSTANTIATE_TEST_SUITE_P(
    Versions, MinVersionTest,
    testing::Values(
        VersionCase{"DefaultRefusesTls11", "1.2", TLS1_1_VERSION, false, 0, kSoft},
        VersionCase{"DefaultTakesTheNewest", "1.2", 0, true, TLS1_3_VERSION, kSoft},
        VersionCase{"Tls11ReachesAnOldMaster", "1.1", TLS1_1_VERSION, true, TLS1_1_VERSION, kSoft},
        VersionCase{"Tls10ReachesAnOldMaster", "1.0", TLS1_VERSION, true, TLS1_VERSION, kSoft},
        VersionCase{"Tls11StillPrefersTheNewest", "1.1", 0, true, TLS1_3_VERSION, kSoft},
        VersionCase{"Tls13RefusesTls12", "1.3", TLS1_2_VERSION, false, 0, kSoft},
        VersionCase{"UnknownValueMeansTls12", "1.4", TLS1_1_VERSION, false, 0,
                    {"TlsMinVersion的值'1.4'无效，使用1.2", "小站使用软加密"}},
        VersionCase{"EmptyValueMeansTls12", "", TLS1_2_VERSION, true, TLS1_2_VERSION,
                    {"TlsMinVersion的值''无效，使用1.2", "小站使用软加密"}}),
    [](const testing::TestParamInfo<VersionCase>& param) { return std::string(param.param.name); });

// ---- The server certificate line, the executable's folder, start-up ----

TEST_F(TlsContextTest, ServerCertificateLineNeedsATlsObject) {
  const SSL_CTX_Ptr ctx = InitTlsContext({}, settings_, log_);
  ASSERT_TRUE(ctx);
  const SSL_Ptr unconnected(SSL_new(ctx.get()));

  // A null object adds no line, while the unconnected one below reports a missing certificate, so
  // the two calls leave a single line.
  LogServerCertificate(nullptr, log_);
  LogServerCertificate(unconnected.get(), log_);

  EXPECT_EQ((std::vector<std::string>{"小站使用软加密", "服务器没有提供证书"}), Lines());
}

TEST(ExecutableDir, IsTheFolderOfTheRunningProgram) {
  const fs::path dir = ExecutableDir();
  EXPECT_TRUE(dir.is_absolute());
  // Relies on the name of the test program: renaming that build target means changing this too.
  EXPECT_TRUE(fs::exists(dir / "veltra_tls_tests"));
}

TEST(InitOpenSsl, LoadsTheErrorTexts) {
  ASSERT_TRUE(InitOpenSsl(true));
  char text[256];
  // ERR_PACK makes up a code without raising an error. Its wording can be found only when the SSL
  // error strings are loaded; otherwise the text has just a reason number.
  ERR_error_string_n(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_NO_CERTIFICATE_SET), text, sizeof text);
  EXPECT_NE(std::string::npos, std::string(text).find("no certificate set")) << text;
}

}  // namespace
}  // namespace veltra
