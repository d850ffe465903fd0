/*
 * Tests the personal store against real certificate and key files in a temporary folder, first
 * alone and then through the certificate choice and a TLS handshake. The first fixture writes the
 * file pairs and reads refusals back from the event log; the second adds scripted dialogs and a
 * hook that can alter the folder between the choice of a certificate and the login. Most store
 * tests spoil one property of a pair at a time, so that a missing certificate points to a single
 * check.
 */
#include "credentials/personal_key_store.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "credentials/certificate_choice.h"
#include "credentials/key_store_test_support.h"
#include "credentials/scripted_credential_dialogs.h"
#include "tls/x509_text.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using test::CertOptions;
using test::TestCert;

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// LogFixture is a base class, so its folder and log exist before this constructor creates the
// store folder inside them.
class PersonalStoreTest : public testing::Test, public test::LogFixture {
 protected:
  PersonalStoreTest() {
    EXPECT_TRUE(InitOpenSsl(true));
    ERR_clear_error();
    fs::create_directories(store_dir());
  }

  fs::path store_dir() const { return dir_ / "MY"; }

  TestCert Leaf(const std::string& common_name, test::KeyKind kind = test::KeyKind::EcP256) {
    CertOptions options;
    options.subject = test::Subject(common_name);
    options.key = kind;
    return pki_.Leaf(options);
  }

  // NAME.cer and NAME.key with the provider line.
  void Put(const std::string& name, const TestCert& leaf, const std::string& provider = kTokenProviderName,
           fs::perms key_perms = kOwnerOnly) {
    test::WritePem(store_dir() / (name + ".cer"), {leaf.cert.get()});
    PutKey(name, leaf.key.get(), provider, key_perms);
  }
  // An empty provider writes no provider line at all. The permissions are set explicitly so that
  // the outcome does not depend on the umask.
  void PutKey(const std::string& name, const EVP_PKEY* key, const std::string& provider,
              fs::perms key_perms = kOwnerOnly) {
    const fs::path path = store_dir() / (name + ".key");
    test::WriteFile(path, (provider.empty() ? "" : "Provider: " + provider + "\n") + test::KeyToPem(key));
    fs::permissions(path, key_perms);
  }

  // Each call makes a new store with an empty record of reported files; tests that count log lines
  // must keep one store.
  Ref<PersonalKeyStore> Store() { return MakeRef<PersonalKeyStore>(store_dir().string(), kTokenProviderName, &log_); }

  // Keeps the listing's order, so comparing the result also checks the sorting by file name.
  static std::vector<std::string> CommonNames(const std::vector<X509_Ptr>& certs) {
    std::vector<std::string> names;
    for (const X509_Ptr& cert : certs) names.push_back(SubjectCommonName(cert.get()));
    return names;
  }

  test::TestPki pki_{"Personal Test"};
};

// Seven certificate files, of which two survive: the PEM pair "a-token" and the DER pair "h-der",
// in name order.
TEST_F(PersonalStoreTest, ListsOnlyCertificatesWhoseKeyTheProviderHolds) {
  Put("a-token", Leaf("On the token"));
  Put("b-other", Leaf("Other provider"), "Software Provider");
  Put("c-none", Leaf("No provider line"), "");
  test::WritePem(store_dir() / "d-keyless.cer", {Leaf("No key file").cert.get()});
  const TestCert mismatched = Leaf("Mismatched");
  test::WritePem(store_dir() / "e-mismatch.cer", {mismatched.cert.get()});
  // Provider and permissions are right here, so only the comparison with the certificate's public
  // key can refuse the pair.
  PutKey("e-mismatch", Leaf("Someone else").key.get(), kTokenProviderName);
  // Fails as PEM and again as DER, and is dropped before its key file is looked for.
  test::WriteFile(store_dir() / "f-garbage.cer", "not a certificate");
  const TestCert der = Leaf("DER certificate");
  test::WriteDer(store_dir() / "h-der.crt", der.cert.get());
  PutKey("h-der", der.key.get(), kTokenProviderName);

  const Ref<PersonalKeyStore> store = Store();
  EXPECT_EQ(kTokenProviderName, store->GetName());
  EXPECT_FALSE(store->NeedsPin());
  EXPECT_EQ((std::vector<std::string>{"On the token", "DER certificate"}),
            CommonNames(store->ListCertificates(kClientCertificateUsage)));
  EXPECT_TRUE(Logged("私钥文件'" + (store_dir() / "e-mismatch.key").string() + "'与证书不匹配"));
}

TEST_F(PersonalStoreTest, RefusesAKeyFileOthersCanRead) {
  // Mode 0644: masked with 077 it leaves 044.
  Put("open", Leaf("Readable by all"), kTokenProviderName, kOwnerOnly | fs::perms::group_read | fs::perms::others_read);
  // Mode 0620 leaves 020: write access for the group refuses the file just as read access does.
  Put("group", Leaf("Group writable"), kTokenProviderName, kOwnerOnly | fs::perms::group_write);
  Put("closed", Leaf("Owner only"));

  const Ref<PersonalKeyStore> store = Store();
  EXPECT_EQ(std::vector<std::string>{"Owner only"}, CommonNames(store->ListCertificates(0)));
  // Listed twice (as the choice does), reported once.
  EXPECT_EQ(1u, store->ListCertificates(0).size());
  const std::string open_line =
      "私钥文件'" + (store_dir() / "open.key").string() + "'可被其他用户访问，拒绝使用（权限应为600）";
  const std::vector<std::string> lines = Lines();
  // Both listings must come from the same store, since the record that suppresses the second line
  // belongs to it.
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), open_line)) << testing::PrintToString(lines);
  EXPECT_TRUE(
      Logged("私钥文件'" + (store_dir() / "group.key").string() + "'可被其他用户访问，拒绝使用（权限应为600）"));

  // Called directly, the reader names the reason and hands out no key, although the file holds a
  // valid one.
  const KeyFile file = ReadKeyFile((store_dir() / "open.key").string(), kTokenProviderName);
  EXPECT_EQ(KeyFileResult::Unprotected, file.result);
  EXPECT_FALSE(file.key);
}

// The passphrase callback returns no characters, so decryption fails; OpenSSL's default callback
// would ask on the terminal and stall the test.
TEST_F(PersonalStoreTest, AnEncryptedKeyIsNotListedAndNothingPrompts) {
  const TestCert leaf = Leaf("Encrypted");
  test::WritePem(store_dir() / "enc.cer", {leaf.cert.get()});
  BIO_Chain_Ptr bio(BIO_new(BIO_s_mem()));
  ASSERT_EQ(1, PEM_write_bio_PrivateKey(bio.get(), leaf.key.get(), EVP_aes_128_cbc(),
                                        reinterpret_cast<const unsigned char*>("secret"), 6, nullptr, nullptr));
  // Points into the BIO's own buffer, so the BIO must live until the text has been copied into the
  // file.
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  const fs::path key_path = store_dir() / "enc.key";
  test::WriteFile(
      key_path, "Provider: " + std::string(kTokenProviderName) + "\n" + std::string(data, static_cast<size_t>(length)));
  fs::permissions(key_path, kOwnerOnly);

  EXPECT_TRUE(Store()->ListCertificates(0).empty());
  // A key that cannot be decrypted counts as Unreadable, which is logged, unlike a missing one.
  EXPECT_TRUE(Logged("无法读取私钥文件'" + key_path.string() + "'"));
}

TEST_F(PersonalStoreTest, ExaminesTheFirstHundredCertificatesOnly) {
  for (int i = 0; i < 101; ++i) {
    char name[16];
    // Zero padding makes name order equal number order; unpadded, "cert10" would sort before
    // "cert2". The 101 files run from cert000 to cert100, and the last falls past the limit.
    std::snprintf(name, sizeof name, "cert%03d", i);
    Put(name, Leaf(name));
  }
  const std::vector<std::string> names = CommonNames(Store()->ListCertificates(0));
  ASSERT_EQ(100u, names.size());
  EXPECT_EQ("cert000", names.front());
  EXPECT_EQ("cert099", names.back());
}

TEST_F(PersonalStoreTest, KeyIsReadAtLoginAndKeptThen) {
  Put("station", Leaf("Station"));
  const Ref<PersonalKeyStore> store = Store();
  const X509_Ptr cert = store->ListCertificates(0).at(0);
  // Listing has read the key but dropped it, and the presence check does not load it.
  EXPECT_FALSE(store->IsCertificatePresent(cert.get()));  // nothing acquired yet
  EXPECT_EQ(LoginResult::LoggedIn, store->Login(cert.get(), ""));
  EXPECT_TRUE(store->IsCertificatePresent(cert.get()));
  // With the file gone, the key below can only come from the copy held since the login.
  fs::remove(store_dir() / "station.key");
  const EVP_PKEY_Ptr key = store->GetPrivateKey(cert.get());
  ASSERT_TRUE(key);
  EXPECT_EQ(1, X509_check_private_key(cert.get(), key.get()));
  // A certificate from elsewhere has no link to the store.
  EXPECT_EQ(LoginResult::Refused, store->Login(Leaf("Stranger").cert.get(), ""));
  EXPECT_FALSE(store->GetPrivateKey(Leaf("Stranger").cert.get()));
}

TEST_F(PersonalStoreTest, MissingFolderListsNothingButTheStoreIsThereWithoutMask) {
  KeyStoreSettings settings;
  // Leaves out the machine's PKCS#11 modules, whose tokens would change the counts.
  settings.pkcs11_module.clear();
  settings.personal_store = (dir_ / "absent").string();
  // The non-zero mask requires a listed certificate; with mask 0 the store is returned unlisted,
  // even for a folder that does not exist.
  EXPECT_TRUE(EnumerateKeyStores(settings, kClientCertificateUsage).empty());
  EXPECT_EQ(1u, EnumerateKeyStores(settings, 0).size());
}

// ---- The choice and the handshake ----

class PersonalChoiceTest : public PersonalStoreTest {
 protected:
  // Runs the whole selection with the named certificate as the scripted answer. On false,
  // credential is reset to an empty one, so nothing from an earlier call remains.
  bool Choose(const std::string& common_name, ClientCredential& credential, std::function<void()> before_login = {}) {
    ScriptedCredentialDialogs scripted(CredentialChoice{common_name, std::nullopt}, host_);
    HookedDialogs dialogs(scripted, std::move(before_login));
    KeyStoreSettings settings;
    settings.pkcs11_module.clear();
    settings.personal_store = store_dir().string();
    settings.log = &log_;
    CertificateList list([&](int mask) { return EnumerateKeyStores(settings, mask); });
    std::optional<ClientCredential> chosen = SelectClientCertificate(dialogs, list, log_);
    credential = chosen.value_or(ClientCredential{});
    return chosen.has_value();
  }

  // Runs a step after the certificate dialog has answered.
  class HookedDialogs : public CredentialDialogs {
   public:
    HookedDialogs(CredentialDialogs& inner, std::function<void()> after_choice)
        : inner_(inner), after_choice_(std::move(after_choice)) {}
    std::optional<size_t> ChooseCertificate(CertificateList& list) override {
      std::optional<size_t> chosen = inner_.ChooseCertificate(list);
      // The hook is emptied before it runs, so it acts once even if the dialog is opened again.
      if (after_choice_) std::exchange(after_choice_, nullptr)();
      return chosen;
    }
    bool AskPin(std::string_view caption, std::string_view prompt, SecretText& pin) override {
      return inner_.AskPin(caption, prompt, pin);
    }
    void ShowMessage(std::string_view text, std::string_view caption, BoxStyle style) override {
      inner_.ShowMessage(text, caption, style);
    }

   private:
    // Not owned: the wrapped dialogs must outlive this object, as Choose ensures by declaring them
    // first.
    CredentialDialogs& inner_;
    std::function<void()> after_choice_;
  };
};

TEST_F(PersonalChoiceTest, SignsTheHandshakeWithPkcs1) {
  Put("station", Leaf("Station 0002", test::KeyKind::Rsa2048));
  ClientCredential credential;
  ASSERT_TRUE(Choose("Station 0002", credential));
  ASSERT_TRUE(credential.private_key);
  EXPECT_TRUE(host_.Boxes().empty());

  const fs::path ca = dir_ / "client-ca.pem";
  // The server needs both certificates to build the chain from the leaf through the intermediate
  // to the root.
  test::WritePem(ca, {pki_.intermediate.cert.get(), pki_.root.cert.get()});
  // TLS 1.2 is forced because TLS 1.3 does not allow PKCS#1 v1.5 handshake signatures; the
  // signature list leaves the client no PSS alternative.
  const test::ClientHandshake h = test::HandshakeWithServer(
      credential.ForTls(), ca, {"-tls1_2", "-client_sigalgs", "RSA+SHA256"}, log_, dir_ / "bin");
  EXPECT_TRUE(h.server_got_data) << h.client_errors << h.server_output;
  // The line end is part of the search: without it, "RSA-PSS" would match as well.
  EXPECT_NE(std::string::npos, h.server_output.find("Peer signature type: RSA\n")) << h.server_output;
  EXPECT_NE(std::string::npos, h.server_output.find("CN = Station 0002")) << h.server_output;
}

TEST_F(PersonalChoiceTest, KeyGoneBeforeTheLoginMakesTheCertificateUnavailable) {
  Put("station", Leaf("Station 0003"));
  ClientCredential credential;
  // The pair is intact while it is listed. The hook then removes the key file, so the login, which
  // reads it anew, is refused.
  EXPECT_FALSE(Choose("Station 0003", credential, [&] { fs::remove(store_dir() / "station.key"); }));
  EXPECT_TRUE(Logged("证书不可用，可能被拔出：'Station 0003'"));
  ASSERT_EQ(1u, host_.Boxes().size());
  EXPECT_EQ("证书'Station 0003'不可用，请检查是否插好", host_.Boxes()[0].text);
  EXPECT_EQ(BoxStyle::Error, host_.Boxes()[0].style);
}

}  // namespace
}  // namespace veltra
