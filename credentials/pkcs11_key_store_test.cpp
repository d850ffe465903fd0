/*
 * Tests the PKCS#11 key store against a real SoftHSM2 token, from enumeration and PIN login
 * through signing to complete TLS handshakes. The fixtures build on one another: Pkcs11Test makes
 * a fresh token and a test PKI, TokenSignatureTest adds a logged-in key, and TokenChoiceTest runs
 * the certificate choice with scripted dialogs. Certificates and keys must be imported before the
 * stores are listed, and login must come before a key is fetched. OpenSSL's error queue is shared
 * by successive steps, so tests that inspect it clear it first.
 */
#include "credentials/pkcs11_key_store.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "credentials/certificate_choice.h"
#include "credentials/key_store_test_support.h"
#include "credentials/pkcs11_errors.h"
#include "credentials/scripted_credential_dialogs.h"
#include "tls/x509_text.h"
#include "tests/support/softhsm_token.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using test::CertOptions;
using test::SoftHsmToken;
using test::TestCert;

// One SoftHSM2 token per test, with certificates issued by a test PKI.
class Pkcs11Test : public testing::Test, public test::LogFixture {
 protected:
  // The skip returns from this function alone and leaves token_ null. A derived SetUp therefore
  // has to check IsSkipped() before it uses the token.
  void SetUp() override {
    if (!SoftHsmToken::Available()) GTEST_SKIP() << "SoftHSM2 or pkcs11-tool is not installed";
    ASSERT_TRUE(InitOpenSsl(true));
    pkcs11::RegisterPkcs11ErrorLibraries();
    // Errors left by start-up would otherwise be counted by tests that expect an exact number of
    // queued errors.
    ERR_clear_error();
    token_ = std::make_unique<SoftHsmToken>("Veltra EKey");
    ASSERT_TRUE(token_->ok());
  }

  // The key usage is written in OpenSSL's configuration syntax, and an empty string leaves the
  // extension out. The RSA 2048 key is what makes signatures 256 bytes long in the tests below.
  TestCert Leaf(const std::string& common_name, const std::string& key_usage = "critical,digitalSignature") {
    CertOptions options;
    options.subject = test::Subject(common_name);
    options.key = test::KeyKind::Rsa2048;
    options.key_usage = key_usage;
    return pki_.Leaf(options);
  }

  // The certificate and its key under one CKA_ID.
  TestCert ImportPair(const std::string& common_name, const std::string& id,
                      const std::string& key_usage = "critical,digitalSignature") {
    TestCert leaf = Leaf(common_name, key_usage);
    // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and so
    // cannot stand in a function that returns one.
    EXPECT_TRUE(token_->ImportCertificate(leaf.cert.get(), id));
    EXPECT_TRUE(token_->ImportPrivateKey(leaf.key.get(), id));
    return leaf;
  }

  std::vector<Ref<KeyStore>> Stores(int mask) { return EnumeratePkcs11Stores(SoftHsmToken::ModulePath(), mask); }

  // The only store of the token.
  Ref<Pkcs11KeyStore> OnlyStore() {
    // Mask 0 switches off the certificate filter, so even a token without certificates counts. The
    // module also shows a slot with an uninitialised token; it must drop out because it yields no
    // session, or the count would be 2.
    std::vector<Ref<KeyStore>> stores = Stores(0);
    EXPECT_EQ(1u, stores.size());
    if (stores.size() != 1) return Ref<Pkcs11KeyStore>();
    // The local vector releases its reference when this function returns, so the result needs one
    // of its own.
    return Ref<Pkcs11KeyStore>::Share(static_cast<Pkcs11KeyStore*>(stores[0].get()));
  }

  // Sorted, because the order in which a token lists its objects is not part of what the tests
  // check.
  static std::vector<std::string> CommonNames(const std::vector<X509_Ptr>& certs) {
    std::vector<std::string> names;
    for (const X509_Ptr& cert : certs) names.push_back(SubjectCommonName(cert.get()));
    std::sort(names.begin(), names.end());
    return names;
  }

  // The token's credential for the certificate, as the choice makes it.
  ClientCredential LoggedInCredential(const Ref<Pkcs11KeyStore>& store, const X509_Ptr& cert) {
    EXPECT_EQ(LoginResult::LoggedIn, store->Login(cert.get(), token_->pin()));
    return ClientCredential{store, cert, store->GetPrivateKey(cert.get())};
  }

  // Holds the intermediate and the root, from which the server can build the chain for the
  // client's leaf certificate.
  fs::path WriteCaFile() {
    const fs::path path = dir_ / "client-ca.pem";
    test::WritePem(path, {pki_.intermediate.cert.get(), pki_.root.cert.get()});
    return path;
  }

  test::TestPki pki_{"Token Test"};
  // Null when the test was skipped before the token was made.
  std::unique_ptr<SoftHsmToken> token_;
};

// ---- Enumeration ----

TEST_F(Pkcs11Test, ListsTheCertificatesWhoseKeyUsageHasTheMask) {
  // The three certificates cover the distinct outcomes: the required usage is present, a different
  // usage is present, and there is no extension at all, which counts as allowing every usage.
  ImportPair("Signing", "01");
  ImportPair("Encrypting only", "02", "keyEncipherment");
  ImportPair("No key usage", "03", "");

  std::vector<Ref<KeyStore>> stores = Stores(kClientCertificateUsage);
  ASSERT_EQ(1u, stores.size());
  EXPECT_EQ("Veltra EKey", stores[0]->GetName());
  EXPECT_EQ((std::vector<std::string>{"No key usage", "Signing"}),
            CommonNames(stores[0]->ListCertificates(kClientCertificateUsage)));
  // Mask 0 shows that the encrypting certificate is on the token and was left out above by its
  // usage alone.
  EXPECT_EQ(3u, stores[0]->ListCertificates(0).size());
}

// With a mask the filter works on whole stores: a token whose certificates all fail it gives no
// store. Mask 0 then proves that the token itself was reachable.
TEST_F(Pkcs11Test, LeavesOutATokenWithoutACertificateForTheMask) {
  ImportPair("Encrypting only", "02", "keyEncipherment");
  EXPECT_TRUE(Stores(kClientCertificateUsage).empty());
  EXPECT_EQ(1u, Stores(0).size());
}

TEST(KeyUsageBits, FollowTheBitStringAndTheCriticalFlag) {
  struct Case {
    std::string key_usage;
    uint32_t bits;
  };
  // Bit i of the extension becomes bit i of the number, and critical adds 0x8000. keyCertSign is
  // bit 5 and cRLSign bit 6, so the critical pair gives 0x8000 + 0x20 + 0x40 = 0x8060.
  // decipherOnly is bit 8 and so tests reading from the second byte of the bit string.
  const Case cases[] = {
      {"critical,digitalSignature", 0x8001},
      {"digitalSignature,keyEncipherment", 0x0005},
      {"nonRepudiation", 0x0002},
      {"critical,keyCertSign,cRLSign", 0x8060},
      {"decipherOnly", 0x0100},
      {"", 0xFFFF7FFF},
  };
  for (const Case& c : cases) {
    CertOptions options;
    options.subject = test::Subject("usage");
    options.key_usage = c.key_usage;
    // Self-signed certificates are enough here, so this test needs no token and runs without
    // SoftHSM2.
    const TestCert cert = test::MakeSelfSigned(options);
    EXPECT_EQ(c.bits, KeyUsageBits(cert.cert.get())) << c.key_usage;
  }
  EXPECT_EQ(0u, KeyUsageBits(nullptr));
}

TEST(Pkcs11Errors, RegistrationAddsBothLibrariesWithTheirTexts) {
  ASSERT_TRUE(InitOpenSsl(true));
  pkcs11::RegisterPkcs11ErrorLibraries();
  const int wrapper = pkcs11::WrapperErrorLibrary();
  const int cryptoki = pkcs11::CryptokiErrorLibrary();
  // Zero is the value before registration, so this shows that a code was really assigned.
  ASSERT_NE(0, wrapper);
  ASSERT_NE(wrapper, cryptoki);
  // Library names are looked up with function and reason at zero, the key under which LoadLibrary
  // stores them.
  EXPECT_STREQ("orvo.pkcs11_wrapper", ERR_lib_error_string(ERR_PACK(wrapper, 0, 0)));
  EXPECT_STREQ("orvo.pkcs11", ERR_lib_error_string(ERR_PACK(cryptoki, 0, 0)));
  // Reason 35 is the last row of its table, as 0x1A1 is of the other. Finding both shows that
  // loading did not stop early at a zero key.
  EXPECT_STREQ("C_SignInit failed", ERR_reason_error_string(ERR_PACK(wrapper, 0, 35)));
  EXPECT_STREQ("Cryptoki already initialized", ERR_reason_error_string(ERR_PACK(cryptoki, 0, 0x191)));
  EXPECT_STREQ("Mutex not locked", ERR_reason_error_string(ERR_PACK(cryptoki, 0, 0x1A1)));
  // This name comes after the doubled "Session.Login" in the table; with one of the two removed it
  // would shift by one place.
  EXPECT_STREQ("Session.RefreshSessionObj", pkcs11::FunctionName(pkcs11::Function::SessionRefreshSessionObj));
}

TEST(TokenLabel, LosesItsPadding) {
  CK_UTF8CHAR label[32];
  std::memset(label, ' ', sizeof label);
  // Two characters of three UTF-8 bytes each, a blank and four ASCII letters make 11 bytes, which
  // leaves 21 blanks of padding. The blank in the middle must survive, since trimming works from
  // the end.
  std::memcpy(label, "\xE6\xB5\x8B\xE8\xAF\x95 EKey", 11);  // 测试 EKey
  EXPECT_EQ("测试 EKey", TokenLabel(label));
  // A label of nothing but padding takes the branch in which no last character is found, and must
  // become an empty string.
  std::memset(label, ' ', sizeof label);
  EXPECT_EQ("", TokenLabel(label));
}

// Goes through EnumerateKeyStores, which is expected to pass over a missing module file silently.
// EnumeratePkcs11Stores itself prints a line when a module cannot be loaded, as the next test
// shows.
TEST_F(Pkcs11Test, AbsentModuleMeansNoStoresAndNoError) {
  KeyStoreSettings settings;
  settings.pkcs11_module = (dir_ / "no-such-module.so").string();
  // Without a personal store in the settings, the result depends on the PKCS#11 module alone.
  settings.personal_store.clear();
  testing::internal::CaptureStdout();
  const std::vector<Ref<KeyStore>> stores = EnumerateKeyStores(settings, kClientCertificateUsage);
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_TRUE(stores.empty());
  EXPECT_TRUE(test::TakeErrors().empty());
}

TEST_F(Pkcs11Test, ModuleThatDoesNotLoadIsReportedOnStandardOutput) {
  const std::string path = (dir_ / "broken.so").string();
  // The file exists but is no library, so the failure comes from loading it and not from its
  // absence.
  test::WriteFile(path, "not a shared object");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(EnumeratePkcs11Stores(path, 0).empty());
  EXPECT_EQ("Load '" + path + "' failed!\n", testing::internal::GetCapturedStdout());
  const std::vector<test::QueuedError> errors = test::TakeErrors();
  // A single error, because loading failed before any Cryptoki function could be called: there is
  // no return value to queue under the second library. The path travels as error data.
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("orvo.pkcs11_wrapper", errors[0].library);
  EXPECT_EQ("Context.New", errors[0].function);
  EXPECT_EQ("DSO_load failed", errors[0].reason);
  EXPECT_EQ(path, errors[0].data);
}

TEST_F(Pkcs11Test, ContextsOfOneModuleShareItsInitialisation) {
  ImportPair("Signing", "01");
  Ref<pkcs11::Context> first = pkcs11::Context::New(SoftHsmToken::ModulePath());
  Ref<pkcs11::Context> second = pkcs11::Context::New(SoftHsmToken::ModulePath());
  ASSERT_TRUE(first && second);
  // SoftHSM2 adds a slot with a fresh, uninitialised token.
  EXPECT_EQ(2, first->SlotCount().value_or(-1));
  // The first going must not finalise the module under the second.
  first.reset();
  // Asking again after the first context is gone proves that the module still answers; the session
  // and certificate below show that the token can be used as well.
  ASSERT_EQ(2, second->SlotCount().value_or(-1));
  const Ref<pkcs11::Session> session = second->GetSlot(0)->NewSession(true);
  ASSERT_TRUE(session);
  EXPECT_EQ(1, session->CertificateCount().value_or(-1));
  EXPECT_TRUE(session->IsAlive());
  // With two slots the valid indexes are 0 and 1, so 2 tests the upper bound and -1 the lower one.
  // Both must give an empty reference.
  EXPECT_FALSE(second->GetSlot(2));
  EXPECT_FALSE(second->GetSlot(-1));
}

TEST_F(Pkcs11Test, TheDefaultModuleIsP11KitsProxyWhichReachesTheToken) {
  const std::string module = KeyStoreSettings::DefaultPkcs11Module();
  if (module.empty()) GTEST_SKIP() << "p11-kit's proxy module is not installed";
  EXPECT_EQ("p11-kit-proxy.so", fs::path(module).filename());
  ImportPair("Through the proxy", "01");
  // The proxy loads the modules registered with p11-kit, SoftHSM2 among them
  // when it is installed; that one reads this test's configuration.
  bool found = false;
  for (const Ref<KeyStore>& store : EnumeratePkcs11Stores(module, kClientCertificateUsage)) {
    for (const X509_Ptr& cert : store->ListCertificates(kClientCertificateUsage)) {
      found = found || SubjectCommonName(cert.get()) == "Through the proxy";
    }
  }
  EXPECT_TRUE(found);
}

// ---- Login ----

TEST_F(Pkcs11Test, WrongPinFailsWithThePinIncorrectCode) {
  ImportPair("Signing", "01");
  const Ref<Pkcs11KeyStore> store = OnlyStore();
  ASSERT_TRUE(store);
  // Works before login, because the certificates are readable without a PIN. at(0) throws on an
  // empty list, so a missing certificate fails the test at once.
  const X509_Ptr cert = store->ListCertificates(kClientCertificateUsage).at(0);
  EXPECT_TRUE(store->NeedsPin());
  // Drops whatever enumeration and listing may have queued, so that the count below covers the
  // login alone.
  ERR_clear_error();

  EXPECT_EQ(LoginResult::Refused, store->Login(cert.get(), "9999"));
  const std::vector<test::QueuedError> errors = test::TakeErrors();
  // One failed Cryptoki call gives two entries, the wrapper's step first and then the token's
  // return value: 0xA0, which has the text "PIN incorrect" and is repeated in full as error data.
  ASSERT_EQ(2u, errors.size());
  EXPECT_EQ("orvo.pkcs11_wrapper", errors[0].library);
  EXPECT_EQ("C_Login failed", errors[0].reason);
  EXPECT_EQ("Session.Login", errors[0].function);
  EXPECT_EQ("orvo.pkcs11", errors[1].library);
  EXPECT_EQ("PIN incorrect", errors[1].reason);
  EXPECT_EQ("CK_RV=0xa0", errors[1].data);
  // The failed attempt must leave the session logged out, and a single wrong PIN must not be
  // reported as a locked token.
  EXPECT_TRUE(store->NeedsPin());
  EXPECT_FALSE(store->IsPinLocked());
}

TEST_F(Pkcs11Test, LoginShowsThePrivateKeysAndASecondLoginIsNoError) {
  ImportPair("Signing", "01");
  const Ref<Pkcs11KeyStore> store = OnlyStore();
  ASSERT_TRUE(store);
  const X509_Ptr cert = store->ListCertificates(kClientCertificateUsage).at(0);
  EXPECT_EQ(0, store->session()->KeyCount().value_or(-1));  // private objects are hidden before login
  // With no visible key the search by id finds nothing, so the result is an empty pointer.
  EXPECT_FALSE(store->GetPrivateKey(cert.get()));

  EXPECT_EQ(LoginResult::LoggedIn, store->Login(cert.get(), token_->pin()));
  EXPECT_FALSE(store->NeedsPin());
  EXPECT_EQ(1, store->session()->KeyCount().value_or(-1));
  // Cleared so that the check after the second login would reveal an error queued for the repeated
  // call, even though that call reports success.
  ERR_clear_error();
  EXPECT_EQ(LoginResult::LoggedIn, store->Login(cert.get(), token_->pin()));  // CKR_USER_ALREADY_LOGGED_IN
  EXPECT_TRUE(test::TakeErrors().empty());
  EXPECT_TRUE(store->GetPrivateKey(cert.get()));
}

// ---- Keys ----

TEST_F(Pkcs11Test, PairsKeysWithCertificatesByTheirId) {
  const TestCert first = Leaf("First");
  const TestCert second = Leaf("Second");
  const TestCert orphan = Leaf("Orphan");
  // The keys go in with 02 before 01 and the certificates the other way round, so pairing by
  // position would give the wrong key. The third certificate has no key under its id at all.
  ASSERT_TRUE(token_->ImportPrivateKey(second.key.get(), "02"));
  ASSERT_TRUE(token_->ImportPrivateKey(first.key.get(), "01"));
  ASSERT_TRUE(token_->ImportCertificate(first.cert.get(), "01"));
  ASSERT_TRUE(token_->ImportCertificate(second.cert.get(), "02"));
  ASSERT_TRUE(token_->ImportCertificate(orphan.cert.get(), "03"));
  const Ref<Pkcs11KeyStore> store = OnlyStore();
  ASSERT_TRUE(store);
  // The certificate argument may be null because the store logs its session in without looking at
  // it.
  ASSERT_EQ(LoginResult::LoggedIn, store->Login(nullptr, token_->pin()));

  for (const X509_Ptr& cert : store->ListCertificates(kClientCertificateUsage)) {
    const std::string name = SubjectCommonName(cert.get());
    const EVP_PKEY_Ptr key = store->GetPrivateKey(cert.get());
    if (name == "Orphan") {
      EXPECT_FALSE(key);
    } else {
      ASSERT_TRUE(key) << name;
      // Compares the public halves, so it tells whether the right key was found without needing
      // the private part, which stays on the token.
      EXPECT_EQ(1, X509_check_private_key(cert.get(), key.get())) << name;
    }
  }
}

// Adds one certificate with its key and a logged-in store, so the tests start with a key handle
// that can sign.
class TokenSignatureTest : public Pkcs11Test {
 protected:
  void SetUp() override {
    Pkcs11Test::SetUp();
    // A skip in the base SetUp does not end this one; going on would dereference the null token_.
    if (IsSkipped()) return;
    leaf_ = ImportPair("Signer", "01");
    store_ = OnlyStore();
    ASSERT_TRUE(store_);
    cert_ = store_->ListCertificates(kClientCertificateUsage).at(0);
    // Login has to come before GetPrivateKey, since the private object is invisible until then.
    ASSERT_EQ(LoginResult::LoggedIn, store_->Login(cert_.get(), token_->pin()));
    key_ = store_->GetPrivateKey(cert_.get());
    ASSERT_TRUE(key_);
  }

  // EVP_PKEY_sign with the padding and digest given.
  std::vector<unsigned char> Sign(const unsigned char* data, size_t length, int padding, const EVP_MD* md) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_.get(), nullptr);
    std::vector<unsigned char> signature(static_cast<size_t>(EVP_PKEY_get_size(key_.get())));
    // Goes in as the capacity of the buffer and comes back as the number of bytes written.
    size_t signature_length = signature.size();
    // The order is fixed by OpenSSL: padding can be set only after sign_init, and the salt length
    // only once PSS padding is chosen. A salt length of -1 means as long as the digest.
    const bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
                    (md == nullptr || EVP_PKEY_CTX_set_signature_md(ctx, md) == 1) &&
                    (padding != RSA_PKCS1_PSS_PADDING || EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, -1) == 1) &&
                    EVP_PKEY_sign(ctx, signature.data(), &signature_length, data, length) == 1;
    EVP_PKEY_CTX_free(ctx);
    signature.resize(ok ? signature_length : 0);
    return signature;
  }

  TestCert leaf_;
  Ref<Pkcs11KeyStore> store_;
  X509_Ptr cert_;
  EVP_PKEY_Ptr key_;
};

TEST_F(TokenSignatureTest, SignsAnMd5Sha1ValueAsItIs) {
  // MD5 (16 bytes) and SHA-1 (20 bytes) side by side make 36. The pattern runs 1, 8, 15 up to 246,
  // so the bytes differ and a shifted or shortened result would be noticed.
  unsigned char value[36];
  for (size_t i = 0; i < sizeof value; ++i) value[i] = static_cast<unsigned char>(i * 7 + 1);
  const std::vector<unsigned char> signature = Sign(value, sizeof value, RSA_PKCS1_PADDING, EVP_md5_sha1());
  ASSERT_EQ(256u, signature.size());

  // Undoing the signature with the certificate's public key gives back the
  // very 36 bytes: no DigestInfo was added.
  EVP_PKEY* public_key = X509_get0_pubkey(cert_.get());
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(public_key, nullptr);
  std::vector<unsigned char> recovered(256);
  size_t recovered_length = recovered.size();
  // No digest is set on this context, so OpenSSL removes just the PKCS#1 padding and hands back
  // what was signed. With a digest set it would expect and strip a DigestInfo.
  ASSERT_EQ(1, EVP_PKEY_verify_recover_init(ctx));
  ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING));
  ASSERT_EQ(1, EVP_PKEY_verify_recover(ctx, recovered.data(), &recovered_length, signature.data(), signature.size()));
  EVP_PKEY_CTX_free(ctx);
  recovered.resize(recovered_length);
  EXPECT_EQ(std::vector<unsigned char>(value, value + sizeof value), recovered);
}

TEST_F(TokenSignatureTest, RefusesAnMd5Sha1ValueOfTheWrongLength) {
  const pkcs11::Certificate* object = pkcs11::Certificate::FromX509(cert_.get());
  ASSERT_NE(nullptr, object);
  // Calls the wrapper's key directly and not through EVP, so that the answer comes from the length
  // check in Key::Sign. Index 0 is the single key imported by the fixture.
  const Ref<pkcs11::Key> key = object->session().GetKey(0);
  ASSERT_TRUE(key);
  // 20 bytes is the length of SHA-1 alone, whereas the combined MD5 and SHA-1 value needs 36.
  unsigned char value[20] = {};
  unsigned char signature[256];
  unsigned int length = 0;
  ERR_clear_error();
  const pkcs11::Status status = key->Sign(NID_md5_sha1, value, sizeof value, signature, &length, 256);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(pkcs11::Reason::InvalidMessageLength, status.reason());
  const std::vector<test::QueuedError> errors = test::TakeErrors();
  // One entry means that the length was refused by the wrapper itself; a failed Cryptoki call
  // would have added a second.
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("Invalid message length", errors[0].reason);
  EXPECT_EQ("Key.Sign", errors[0].function);
}

TEST_F(TokenSignatureTest, SignaturesVerifyWithTheCertificateKey) {
  struct Case {
    const char* name;
    int padding;
    const EVP_MD* md;
  };
  // The two PKCS#1 cases differ in the DigestInfo put before the digest. In the PSS case the
  // encoding is done outside the token, which then performs the bare RSA operation on the finished
  // block.
  const Case cases[] = {
      {"PKCS#1 v1.5 SHA-256 (DigestInfo)", RSA_PKCS1_PADDING, EVP_sha256()},
      {"PKCS#1 v1.5 SHA-1 (DigestInfo)", RSA_PKCS1_PADDING, EVP_sha1()},
      {"PSS SHA-256 (raw RSA on the token)", RSA_PKCS1_PSS_PADDING, EVP_sha256()},
  };
  for (const Case& c : cases) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    ASSERT_EQ(1, EVP_Digest("message", 7, digest, &digest_length, c.md, nullptr));
    const std::vector<unsigned char> signature = Sign(digest, digest_length, c.padding, c.md);
    ASSERT_FALSE(signature.empty()) << c.name;
    // Verification uses the certificate's public key in software, so a matching error on the token
    // side could not hide a bad signature. The salt length is left at its default, where OpenSSL
    // reads it from the signature.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(cert_.get()), nullptr);
    ASSERT_EQ(1, EVP_PKEY_verify_init(ctx));
    ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(ctx, c.padding));
    ASSERT_EQ(1, EVP_PKEY_CTX_set_signature_md(ctx, c.md));
    EXPECT_EQ(1, EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest, digest_length)) << c.name;
    EVP_PKEY_CTX_free(ctx);
  }
}

TEST_F(TokenSignatureTest, DecryptionIsNotSupported) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_.get(), nullptr);
  unsigned char in[256] = {1};
  unsigned char out[256];
  size_t out_length = sizeof out;
  ERR_clear_error();
  // Initialising succeeds even though decryption is unsupported; the refusal comes with the
  // operation itself.
  ASSERT_EQ(1, EVP_PKEY_decrypt_init(ctx));
  // EVP reports failure as zero or a negative number, so both are accepted.
  EXPECT_GE(0, EVP_PKEY_decrypt(ctx, out, &out_length, in, sizeof in));
  EVP_PKEY_CTX_free(ctx);
  bool reported = false;
  // Searches the queue instead of counting, since OpenSSL's own layers may add entries around the
  // wrapper's.
  for (const test::QueuedError& error : test::TakeErrors()) {
    reported = reported || (error.reason == "Not supported" && error.function == "Key.Decrypt");
  }
  EXPECT_TRUE(reported);
}

// ---- The handshake ----

struct HandshakeCase {
  const char* name;
  // Extra arguments for openssl s_server, which decide the protocol version and the signature
  // algorithms it accepts.
  std::vector<std::string> server_args;
  const char* signature_type;  // as s_server names the client's signature
};

class TokenHandshakeTest : public TokenSignatureTest, public testing::WithParamInterface<HandshakeCase> {};

TEST_P(TokenHandshakeTest, TheTokenSignsTheClientCertificateVerify) {
  // The server asks for a client certificate from the given CAs, so the handshake can finish only
  // if the token key signs the CertificateVerify message.
  const test::ClientHandshake h = test::HandshakeWithServer(ClientCredential{store_, cert_, key_}.ForTls(),
                                                            WriteCaFile(), GetParam().server_args, log_, dir_ / "bin");
  EXPECT_TRUE(h.connected) << h.client_errors << h.server_output;
  EXPECT_TRUE(h.server_got_data) << h.server_output;
  EXPECT_NE(std::string::npos, h.server_output.find("CN = Signer")) << h.server_output;
  // Taken from the server's output, so it shows what actually went over the wire and not what the
  // client meant to send.
  EXPECT_NE(std::string::npos, h.server_output.find(GetParam().signature_type)) << h.server_output;
  EXPECT_TRUE(Logged("小站使用证书：'/C=CN/CN=Signer'"));
}

INSTANTIATE_TEST_SUITE_P(Versions, TokenHandshakeTest,
                         testing::Values(HandshakeCase{"Tls12Pkcs1",
                                                       {"-tls1_2", "-client_sigalgs", "RSA+SHA256"},
                                                       "Peer signature type: RSA\n"},
                                         HandshakeCase{"Tls12Pss", {"-tls1_2"}, "Peer signature type: RSA-PSS"},
                                         HandshakeCase{"Tls13", {"-tls1_3"}, "Peer signature type: RSA-PSS"}),
                         [](const testing::TestParamInfo<HandshakeCase>& param) {
                           return std::string(param.param.name);
                         });

// ---- The token watch ----

TEST_F(TokenSignatureTest, ARemovedTokenIsNoLongerPresent) {
  const ClientCredential credential{store_, cert_, key_};
  EXPECT_TRUE(IsTokenPresent(credential));
  // The first argument says whether the link is up. A present token keeps the link and is the
  // starting point for the removal below.
  EXPECT_EQ(TokenWatch::KeepLink, CheckToken(true, credential, log_));

  token_->Remove();
  EXPECT_FALSE(IsTokenPresent(credential));
  EXPECT_EQ(TokenWatch::KeepLink, CheckToken(false, credential, log_));  // the link is down: nothing to drop
  // Checked between the two calls, so the line found afterwards can only come from the call made
  // with the link up.
  EXPECT_FALSE(Logged(kTokenGoneLine));
  EXPECT_EQ(TokenWatch::DropLink, CheckToken(true, credential, log_));
  EXPECT_TRUE(Logged(kTokenGoneLine));
  // An empty credential has no token that could be missing, so it must count as present or such
  // connections would be dropped.
  EXPECT_TRUE(IsTokenPresent(ClientCredential{}));  // software encryption
}

// ---- The choice over a real token ----

class TokenChoiceTest : public Pkcs11Test {
 protected:
  // Runs the whole selection without a user: the scripted dialogs get the certificate's common
  // name and a file with the PIN. The credential is overwritten in either case; when nothing is
  // chosen it becomes an empty one, so callers can examine it after a failure.
  bool Choose(const std::string& common_name, const std::string& pin_text, ClientCredential& credential,
              const std::string& module = SoftHsmToken::ModulePath()) {
    const fs::path pin_file = dir_ / "pin";
    test::WriteFile(pin_file, pin_text + "\n");
    fs::permissions(pin_file, fs::perms::owner_read | fs::perms::owner_write);
    ScriptedCredentialDialogs dialogs(CredentialChoice{common_name, pin_file.string()}, host_);
    KeyStoreSettings settings;
    settings.pkcs11_module = module;
    settings.personal_store.clear();
    // The lambda holds settings by reference, which works because the list is used and destroyed
    // within this function. The mask is passed on, so a token without a suitable certificate is
    // not offered.
    CertificateList list([&](int mask) { return EnumerateKeyStores(settings, mask); });
    std::optional<ClientCredential> chosen = SelectClientCertificate(dialogs, list, log_);
    credential = chosen.value_or(ClientCredential{});
    return chosen.has_value();
  }
};

TEST_F(TokenChoiceTest, TheRightPinGivesTheTokenCredential) {
  ImportPair("Station 0001", "01");
  ClientCredential credential;
  ASSERT_TRUE(Choose("Station 0001", token_->pin(), credential));
  ASSERT_TRUE(credential.store && credential.certificate && credential.private_key);
  EXPECT_EQ("Station 0001", SubjectCommonName(credential.certificate.get()));
  // Shows that the key belongs to the chosen certificate and was not just some key found on the
  // token.
  EXPECT_EQ(1, X509_check_private_key(credential.certificate.get(), credential.private_key.get()));
  EXPECT_TRUE(IsTokenPresent(credential));
  EXPECT_TRUE(host_.Boxes().empty());
}

TEST_F(TokenChoiceTest, AWrongPinIsNotTriedAgain) {
  ImportPair("Station 0001", "01");
  ClientCredential credential;
  EXPECT_FALSE(Choose("Station 0001", "0000", credential));
  EXPECT_TRUE(credential.IsSoftwareEncryption());
  const std::vector<std::string> lines = Lines();
  // The two log lines say that the PIN was wrong and then that PIN entry was cancelled. The script
  // has a single PIN, so its second answer is a cancellation; repeating the wrong one could use up
  // the token's tries.
  EXPECT_EQ((std::vector<std::string>{"EKey密码错误：'Station 0001'", "用户取消EKey密码输入"}), lines);
  ASSERT_EQ(1u, host_.Boxes().size());
  EXPECT_EQ("EKey密码错误", host_.Boxes()[0].text);
}

TEST_F(TokenChoiceTest, ACertificateWithoutItsKeyIsRefused) {
  const TestCert leaf = Leaf("Keyless");
  // Imported without a key. The PIN used below is right, so login succeeds and the refusal can
  // only come from the search for the private key.
  ASSERT_TRUE(token_->ImportCertificate(leaf.cert.get(), "07"));
  ClientCredential credential;
  EXPECT_FALSE(Choose("Keyless", token_->pin(), credential));
  ASSERT_EQ(1u, host_.Boxes().size());
  // The message names the certificate and asks the user to choose another, shown as a warning.
  EXPECT_EQ("没有找到与证书'Keyless'对应的私钥，请选择其它证书！", host_.Boxes()[0].text);
  EXPECT_EQ("注意", host_.Boxes()[0].caption);
  EXPECT_EQ(BoxStyle::Warning, host_.Boxes()[0].style);
}

// ---- A token that signs only PKCS#1 v1.5 ----

// The same SoftHSM2 token reached through a module that hides its raw RSA
// mechanism (CKM_RSA_X_509), as tokens that sign only PKCS#1 v1.5 do.
class Pkcs1OnlyTokenTest : public TokenChoiceTest {
 protected:
  void SetUp() override {
    TokenChoiceTest::SetUp();
    if (IsSkipped()) return;
    // The substitute module learns from this variable which real module to forward to, so it has
    // to be set before the first test body loads the substitute.
    setenv("VELTRA_SHIM_TARGET_MODULE", SoftHsmToken::ModulePath().c_str(), 1);
    ImportPair("Station 0001", "01");
  }

  static std::string ShimModule() { return VELTRA_PKCS11_WITHOUT_RAW_RSA; }
};

TEST_F(Pkcs1OnlyTokenTest, TheMechanismListTellsWhetherTheKeySignsPss) {
  struct Case {
    const char* name;
    std::string module;
    bool pkcs1_only;
  };
  // Both runs use the same token, certificate and PIN, so a difference can only come from the
  // mechanism list. The plain module is the control: it proves that the flag is not simply set for
  // every token.
  for (const Case& c : {Case{"SoftHSM2 itself", SoftHsmToken::ModulePath(), false},
                        Case{"without raw RSA", ShimModule(), true}}) {
    ClientCredential credential;
    ASSERT_TRUE(Choose("Station 0001", token_->pin(), credential, c.module)) << c.name;
    EXPECT_EQ(c.pkcs1_only, credential.pkcs1_only) << c.name;
    // The flag must survive the conversion to the TLS form, because the handshake is configured
    // from that.
    EXPECT_EQ(c.pkcs1_only, credential.ForTls().pkcs1_only) << c.name;
  }
}

// The server would take TLS 1.3 (PSS only) and TLS 1.2 with PSS preferred:
// the token's handshake succeeds only when the station offers neither.
TEST_F(Pkcs1OnlyTokenTest, SignsOnWithPkcs1OverTls12) {
  ClientCredential credential;
  ASSERT_TRUE(Choose("Station 0001", token_->pin(), credential, ShimModule()));
  const fs::path ca = dir_ / "client-ca.pem";
  test::WritePem(ca, {pki_.intermediate.cert.get(), pki_.root.cert.get()});

  // The empty argument list leaves the server unrestricted, so the limit to TLS 1.2 and PKCS#1 has
  // to come from the credential's pkcs1_only flag.
  const test::ClientHandshake h = test::HandshakeWithServer(credential.ForTls(), ca, {}, log_, dir_ / "bin");

  EXPECT_TRUE(h.connected) << h.client_errors << h.server_output;
  EXPECT_TRUE(h.server_got_data) << h.server_output;
  EXPECT_NE(std::string::npos, h.server_output.find("CN = Station 0001")) << h.server_output;
  // A PKCS#1 client signature exists only up to TLS 1.2.
  EXPECT_NE(std::string::npos, h.server_output.find("Peer signature type: RSA\n")) << h.server_output;
  // The log must tell the operator that the token cannot sign with PSS and that the connection
  // therefore uses TLS 1.2 with PKCS#1 signatures.
  EXPECT_TRUE(Logged("EKey不支持PSS签名，与服务器的连接使用TLS 1.2和PKCS#1签名"));
}

}  // namespace
}  // namespace veltra
