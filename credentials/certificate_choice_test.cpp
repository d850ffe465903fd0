/*
 * Tests the credential choice against a fake key store and scripted dialogs, so no token or window
 * is needed. The fake store answers from settable flags and queues and records its logins, while
 * the dialogs record what they were shown, which lets a test compare the whole exchange in order.
 * ChoiceTest runs the complete choice, ListTest exercises the certificate list alone, and
 * ScriptedTest runs the same choice through the headless dialogs. Scripts must be filled before
 * the choice starts, because it runs to its end in one call.
 */
#include "credentials/certificate_choice.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "credentials/key_store_test_support.h"
#include "credentials/scripted_credential_dialogs.h"
#include "credentials/token_device_monitor.h"
#include "tls/x509_text.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using test::TestCert;

// Builds a self-signed certificate from the two names. Calls with the same names give certificates
// with matching subjects, which the test of equal subjects relies on.
X509_Ptr Certificate(const std::string& common_name, const std::string& organisation = "") {
  test::CertOptions options;
  options.subject = test::Subject(common_name, organisation);
  return test::MakeSelfSigned(options).cert;
}

// A store whose token behaves as the test says; it records every login.
class FakeStore : public KeyStore {
 public:
  explicit FakeStore(std::vector<X509_Ptr> certs, std::string name = "Fake EKey")
      : KeyStore(std::move(name)), certs_(std::move(certs)) {}

  // Defaults describe a healthy token that wants a PIN; a test changes just the state it is about.
  bool needs_pin = true;
  std::deque<bool> locked;     // answers of IsPinLocked, then false
  std::deque<bool> final_try;  // answers of IsPinFinalTry, then false
  std::string right_pin = "1234";
  bool present = true;
  bool has_key = true;
  std::vector<std::string> logins;

  bool NeedsPin() override { return needs_pin; }
  bool IsPinFinalTry() override { return Next(final_try); }
  bool IsPinLocked() override { return Next(locked); }
  bool IsCertificatePresent(const X509*) override { return present; }
  LoginResult Login(const X509*, std::string_view pin) override {
    // Recorded before the answer is decided, so refused attempts show up in logins too.
    logins.emplace_back(pin);
    // An absent token refuses whatever the PIN is, and a store that needs no PIN accepts any text
    // while it is present.
    return present && (!needs_pin || pin == right_pin) ? LoginResult::LoggedIn : LoginResult::Refused;
  }
  // Hands out a copy, so the store can be listed again at the next Refresh.
  std::vector<X509_Ptr> ListCertificates(int) override { return certs_; }
  EVP_PKEY_Ptr GetPrivateKey(const X509*) override {
    // The key is freshly made and does not belong to the certificate. That is enough here because
    // the choice only tests whether there is a key.
    return has_key ? test::MakeKey(test::KeyKind::EcP256) : EVP_PKEY_Ptr();
  }

 private:
  // Takes one scripted answer per call. An exhausted queue answers false, so a token without a
  // script is neither locked nor on its final try.
  static bool Next(std::deque<bool>& answers) {
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::vector<X509_Ptr> certs_;
};

// Dialogs answering from scripts; what they were shown is recorded.
class RecordingDialogs : public CredentialDialogs {
 public:
  std::deque<std::optional<std::string>> choices;  // a common name, "软加密", or Cancel
  std::deque<std::optional<std::string>> pins;     // a PIN, or Cancel
  std::vector<std::string> shown;                  // "dialog", "pin: <prompt>", "box: <caption>|<text>"
  std::vector<std::string> pins_shown;             // the text the PIN dialog opened with

  std::optional<size_t> ChooseCertificate(CertificateList& list) override {
    shown.push_back("dialog");
    // Running out of answers counts as Cancel; otherwise the choice, which returns to this dialog
    // after a failure, would never end.
    if (choices.empty()) return std::nullopt;
    const std::optional<std::string> choice = choices.front();
    choices.pop_front();
    if (!choice) return std::nullopt;
    // Searches by text because the sorting decides the position. What is returned is the entry
    // number behind the item, not the item's own index.
    for (size_t i = 0; i < list.items().size(); ++i) {
      if (list.items()[i].text == *choice) {
        list.Select(i);
        return list.SelectedEntry();
      }
    }
    // A misspelt name fails the test, and the Cancel that follows still lets the choice finish.
    ADD_FAILURE() << "no item " << *choice;
    return std::nullopt;
  }
  bool AskPin(std::string_view caption, std::string_view prompt, SecretText& pin) override {
    shown.push_back("pin: " + std::string(caption) + "|" + std::string(prompt));
    // Captured before pin is overwritten, so it shows whether the previous attempt's PIN was
    // wiped.
    pins_shown.emplace_back(pin.view());
    // An empty script and a scripted nullopt both mean Cancel; only the latter has something to
    // remove.
    if (pins.empty() || !pins.front()) {
      if (!pins.empty()) pins.pop_front();
      return false;
    }
    pin = SecretText(*pins.front());
    pins.pop_front();
    return true;
  }
  void ShowMessage(std::string_view text, std::string_view caption, BoxStyle) override {
    shown.push_back("box: " + std::string(caption) + "|" + std::string(text));
  }
};

// Holds one store with the single certificate "Station 0001", plus the dialogs that answer for the
// operator.
class ChoiceTest : public testing::Test, public test::LogFixture {
 protected:
  ChoiceTest() : store_(MakeRef<FakeStore>(Certs())) {}

  static std::vector<X509_Ptr> Certs() {
    std::vector<X509_Ptr> certs;
    certs.push_back(Certificate("Station 0001"));
    return certs;
  }

  // Returns false when the choice was cancelled. The credential is then empty, just as it is for
  // software encryption, so the return value is what tells the two apart.
  bool Select(ClientCredential& credential) {
    CertificateList list([this](int) { return std::vector<Ref<KeyStore>>{store_}; });
    std::optional<ClientCredential> chosen = SelectClientCertificate(dialogs_, list, log_);
    credential = chosen.value_or(ClientCredential{});
    return chosen.has_value();
  }

  Ref<FakeStore> store_;
  RecordingDialogs dialogs_;
};

// The record AskPin leaves for the fixture's certificate, caption and prompt joined by a bar.
const std::string kPin = "pin: 请输入EKey密码|请输入证书'Station 0001'的密码";

// The list is still built here, since these dialogs do not announce software encryption
// beforehand; the store is listed but never logged in to. Having no token, the credential counts
// as present and keeps the link.
TEST_F(ChoiceTest, SoftwareEncryptionIsAnEmptyCredential) {
  dialogs_.choices = {"软加密"};
  ClientCredential credential;
  EXPECT_TRUE(Select(credential));
  EXPECT_TRUE(credential.IsSoftwareEncryption());
  EXPECT_FALSE(credential.store || credential.private_key);
  EXPECT_TRUE(IsTokenPresent(credential));
  EXPECT_EQ(TokenWatch::KeepLink, CheckToken(true, credential, log_));
  EXPECT_TRUE(store_->logins.empty());
}

TEST_F(ChoiceTest, CancelOfTheCertificateDialogEndsTheChoice) {
  dialogs_.choices = {std::nullopt};
  ClientCredential credential;
  EXPECT_FALSE(Select(credential));
  EXPECT_EQ(std::vector<std::string>{"dialog"}, dialogs_.shown);
}

// One scripted token state with the expected dialogs and log lines. The two bool queues are
// consumed one answer per PIN round.
struct DialogueCase {
  const char* name;
  std::deque<bool> locked;
  std::deque<bool> final_try;
  std::deque<std::optional<std::string>> pins;
  bool present;
  bool has_key;
  bool chosen;                     // the credential at the end
  std::vector<std::string> shown;  // after the first "dialog"
  std::vector<std::string> lines;
};

class DialogueTest : public ChoiceTest, public testing::WithParamInterface<DialogueCase> {};

TEST_P(DialogueTest, FollowsTheTokenState) {
  const DialogueCase& c = GetParam();
  store_->locked = c.locked;
  store_->final_try = c.final_try;
  store_->present = c.present;
  store_->has_key = c.has_key;
  dialogs_.pins = c.pins;
  // The second answer is used only by cases that fail; a successful choice never comes back to the
  // dialog.
  dialogs_.choices = {"Station 0001", std::nullopt};  // back at the dialog: Cancel
  ClientCredential credential;
  EXPECT_EQ(c.chosen, Select(credential));
  // In this suite a private key appears exactly when a certificate was chosen, so the same flag
  // checks both.
  EXPECT_EQ(c.chosen, static_cast<bool>(credential.private_key));
  std::vector<std::string> shown = c.shown;
  // Every case opens with the certificate dialog, so the table leaves that first record out.
  shown.insert(shown.begin(), "dialog");
  EXPECT_EQ(shown, dialogs_.shown);
  EXPECT_EQ(c.lines, Lines());
}

// The expected order follows the rounds of the PIN loop. In FinalTryWrongThenLocked the first
// round takes false from locked and true from final_try, so the warning comes before the PIN
// dialog; "0000" is refused and reported. The second round takes true from locked, shows the lock
// box without asking for a PIN, and returns to the certificate dialog, where the script cancels.
// The last argument turns the case name into the test's name, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogueTest,
    testing::Values(
        DialogueCase{"RightPin", {}, {}, {"1234"}, true, true, true, {kPin}, {}},
        DialogueCase{"WrongThenRight",
                     {},
                     {},
                     {"0000", "1234"},
                     true,
                     true,
                     true,
                     {kPin, "box: 错误|EKey密码错误", kPin},
                     {"EKey密码错误：'Station 0001'"}},
        DialogueCase{
            "Locked", {true}, {}, {}, true, true, false, {"box: 错误|用户PIN码已锁", "dialog"}, {"用户PIN码已锁"}},
        DialogueCase{"FinalTryWarnsFirst",
                     {},
                     {true},
                     {"1234"},
                     true,
                     true,
                     true,
                     {"box: 注意|这是最后一次输入尝试！密码输入错误将锁死EKey！", kPin},
                     {}},
        DialogueCase{"FinalTryWrongThenLocked",
                     {false, true},
                     {true},
                     {"0000"},
                     true,
                     true,
                     false,
                     {"box: 注意|这是最后一次输入尝试！密码输入错误将锁死EKey！", kPin, "box: 错误|EKey密码错误",
                      "box: 错误|用户PIN码已锁", "dialog"},
                     {"EKey密码错误：'Station 0001'", "用户PIN码已锁"}},
        DialogueCase{
            "PinCancelled", {}, {}, {std::nullopt}, true, true, false, {kPin, "dialog"}, {"用户取消EKey密码输入"}},
        DialogueCase{"TokenGone",
                     {},
                     {},
                     {"1234"},
                     false,
                     true,
                     false,
                     {kPin, "box: 错误|证书'Station 0001'不可用，请检查是否插好", "dialog"},
                     {"证书不可用，可能被拔出：'Station 0001'"}},
        DialogueCase{"NoPrivateKey",
                     {},
                     {},
                     {"1234"},
                     true,
                     false,
                     false,
                     {kPin, "box: 注意|没有找到与证书'Station 0001'对应的私钥，请选择其它证书！", "dialog"},
                     {}}),
    [](const testing::TestParamInfo<DialogueCase>& param) { return std::string(param.param.name); });

// The two recorded logins prove that both PINs reached the store, so the empty opening texts come
// from wiping and not from a dialog that was skipped.
TEST_F(ChoiceTest, TheTypedPinIsWipedAfterEachLogin) {
  store_->final_try = {};
  dialogs_.pins = {"0000", "1234"};
  dialogs_.choices = {"Station 0001"};
  ClientCredential credential;
  ASSERT_TRUE(Select(credential));
  EXPECT_EQ((std::vector<std::string>{"0000", "1234"}), store_->logins);
  // The PIN dialog opens empty again after a failed login.
  EXPECT_EQ((std::vector<std::string>{"", ""}), dialogs_.pins_shown);
}

TEST_F(ChoiceTest, AStoreWithoutPinLogsInWithAnEmptyPin) {
  store_->needs_pin = false;
  // Makes the login fail even though no PIN is needed, which leads to the unavailable message and
  // back to the dialog.
  store_->present = false;
  dialogs_.choices = {"Station 0001", std::nullopt};
  ClientCredential credential;
  EXPECT_FALSE(Select(credential));
  // One element holding an empty text: a single login took place, with no PIN dialog before it.
  EXPECT_EQ(std::vector<std::string>{""}, store_->logins);
  EXPECT_EQ((std::vector<std::string>{"dialog", "box: 错误|证书'Station 0001'不可用，请检查是否插好", "dialog"}),
            dialogs_.shown);
  EXPECT_EQ(std::vector<std::string>{"证书不可用，可能被拔出：'Station 0001'"}, Lines());
}

TEST_F(ChoiceTest, CheckTokenDropsOnlyAnUpLinkWhoseTokenIsGone) {
  dialogs_.pins = {"1234"};
  dialogs_.choices = {"Station 0001"};
  ClientCredential credential;
  // The checks below need a credential that holds the store, so the test stops here if the choice
  // fails.
  ASSERT_TRUE(Select(credential));
  EXPECT_EQ(TokenWatch::KeepLink, CheckToken(true, credential, log_));
  store_->present = false;
  EXPECT_FALSE(IsTokenPresent(credential));
  // The token is already gone, yet a link that is down has nothing to drop. The single line
  // expected at the end shows that this call logged nothing.
  EXPECT_EQ(TokenWatch::KeepLink, CheckToken(false, credential, log_));
  EXPECT_EQ(TokenWatch::DropLink, CheckToken(true, credential, log_));
  EXPECT_EQ(std::vector<std::string>{"EKey已拔出或损坏，程序无法继续运行！请检查EKey并重启程序！"}, Lines());
}

// ---- The certificate dialog's list ----

class ListTest : public testing::Test {
 protected:
  // Stands for the stores plugged in at the moment. The enumerator reads it at each Refresh, so a
  // test simulates plugging and unplugging by changing it between two refreshes.
  std::vector<Ref<KeyStore>> stores_;
  CertificateList list_{[this](int mask) {
    EXPECT_EQ(kClientCertificateUsage, mask);
    return stores_;
  }};

  Ref<FakeStore> AddStore(std::vector<X509_Ptr> certs) {
    Ref<FakeStore> store = MakeRef<FakeStore>(std::move(certs));
    stores_.push_back(store);
    return store;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& item : list_.items()) texts.push_back(item.text);
    return texts;
  }
  std::string SelectedText() const {
    return list_.selected_item() ? list_.items()[*list_.selected_item()].text : "(none)";
  }
  // With several items of the same text the last one ends up selected; with no match the selection
  // stays as it was.
  void SelectText(const std::string& text) {
    for (size_t i = 0; i < list_.items().size(); ++i) {
      if (list_.items()[i].text == text) list_.Select(i);
    }
  }
};

TEST_F(ListTest, WithoutStoresOnlySoftwareEncryptionIsOfferedAndSelected) {
  list_.Refresh();
  EXPECT_EQ(std::vector<std::string>{"软加密"}, Texts());
  EXPECT_EQ("软加密", SelectedText());
  // An entry number, where 0 is software encryption; it equals the item position here only because
  // there is a single item.
  EXPECT_EQ(0u, list_.SelectedEntry());
}

// Enumeration gives software encryption entry 0, Zeta 1 and Alpha 2. The sort compares bytes,
// which puts the Latin names before the Chinese text, so item 0 is Alpha and leads to entry 2.
TEST_F(ListTest, ItemsAreSortedAndTheFirstIsSelected) {
  std::vector<X509_Ptr> certs;
  certs.push_back(Certificate("Zeta"));
  certs.push_back(Certificate("Alpha"));
  AddStore(std::move(certs));
  list_.Refresh();
  EXPECT_EQ((std::vector<std::string>{"Alpha", "Zeta", "软加密"}), Texts());
  EXPECT_EQ("Alpha", SelectedText());
  // Entries stay in enumeration order behind the sorted items.
  EXPECT_EQ("Alpha", SubjectCommonName(list_.entries()[*list_.SelectedEntry()].certificate.get()));
  EXPECT_EQ(2u, *list_.SelectedEntry());
  list_.Select(std::nullopt);
  EXPECT_FALSE(list_.SelectedEntry());  // OK disabled
}

// Mike is item 0 after the first refresh and item 1 after the second, when Alpha sorts ahead of
// it. Keeping the index instead of the subject would select Alpha.
TEST_F(ListTest, RefreshKeepsTheSelectedSubjectEvenBehindNewItems) {
  std::vector<X509_Ptr> certs;
  certs.push_back(Certificate("Mike"));
  AddStore(std::move(certs));
  list_.Refresh();
  SelectText("Mike");
  std::vector<X509_Ptr> more;
  more.push_back(Certificate("Alpha"));
  AddStore(std::move(more));
  list_.Refresh();
  EXPECT_EQ((std::vector<std::string>{"Alpha", "Mike", "软加密"}), Texts());
  EXPECT_EQ("Mike", SelectedText());
}

// The two certificates are entries 1 and 2 and both match the remembered subject. The later match
// overwrites the earlier one during the rebuild, so entry 2 wins although item 0 stood for entry
// 1.
TEST_F(ListTest, OfTwoEqualSubjectsTheLaterStoreIsSelected) {
  std::vector<X509_Ptr> first;
  first.push_back(Certificate("Same", "First"));
  AddStore(std::move(first));
  std::vector<X509_Ptr> second;
  second.push_back(Certificate("Same", "First"));
  AddStore(std::move(second));
  list_.Refresh();
  list_.Select(0);  // one of the two "Same" items
  list_.Refresh();
  EXPECT_EQ(2u, list_.SelectedEntry());
}

TEST_F(ListTest, AnUnpluggedCertificateFallsBackToTheFirstItem) {
  std::vector<X509_Ptr> certs;
  certs.push_back(Certificate("Token cert"));
  AddStore(std::move(certs));
  list_.Refresh();
  SelectText("Token cert");
  // The remembered subject now matches nothing, so the selection falls back to item 0, which is
  // software encryption.
  stores_.clear();
  list_.Refresh();
  EXPECT_EQ(std::vector<std::string>{"软加密"}, Texts());
  EXPECT_EQ("软加密", SelectedText());
}

TEST_F(ListTest, EntriesHoldTheirStoresUntilCleared) {
  std::vector<X509_Ptr> certs;
  certs.push_back(Certificate("Held"));
  Ref<FakeStore> held = MakeRef<FakeStore>(std::move(certs));
  stores_.push_back(held);
  list_.Refresh();
  stores_.clear();
  // The enumerator's source is empty by now, but entry 1, the first after software encryption,
  // still refers to the store.
  EXPECT_EQ(held.get(), list_.entries()[1].store.get());
  list_.Clear();
  EXPECT_TRUE(list_.entries().empty());
}

// ---- The headless dialogs ----

class ScriptedTest : public ChoiceTest {
 protected:
  // Runs the choice with the headless dialogs in place of the recording ones. The enumerator
  // counts its calls, which reveals whether the key stores were opened at all.
  bool Run(CredentialChoice choice, ClientCredential& credential) {
    ScriptedCredentialDialogs dialogs(std::move(choice), host_);
    CertificateList list([this](int) {
      ++enumerations_;
      return std::vector<Ref<KeyStore>>{store_};
    });
    std::optional<ClientCredential> chosen = SelectClientCertificate(dialogs, list, log_);
    credential = chosen.value_or(ClientCredential{});
    return chosen.has_value();
  }
  // Writes the PIN file readable and writable by its owner alone unless told otherwise. The path
  // is the same on each call, so a test has one PIN file at a time.
  std::string PinFile(const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    const fs::path path = dir_ / "pin";
    test::WriteFile(path, text);
    fs::permissions(path, perms);
    return path.string();
  }
  int enumerations_ = 0;
};

// Software encryption opens no key store, so no token module is loaded for it.
TEST_F(ScriptedTest, SoftIsTheDefaultAndOpensNoStore) {
  ClientCredential credential;
  EXPECT_TRUE(Run(CredentialChoice{}, credential));
  EXPECT_TRUE(credential.IsSoftwareEncryption());
  // Zero shows that the choice returned before its first Refresh.
  EXPECT_EQ(0, enumerations_);
  EXPECT_TRUE(Run(CredentialChoice{"Station 0001", PinFile("1234\n")}, credential));
  // The right PIN succeeds in the first pass, so the list is built just once. The counter is not
  // reset between runs.
  EXPECT_EQ(1, enumerations_);
}

TEST_F(ScriptedTest, TheNamedCertificateWithThePinFile) {
  ClientCredential credential;
  // Only the first line is the PIN, and its CR LF ending must not reach the store.
  EXPECT_TRUE(Run(CredentialChoice{"Station 0001", PinFile("1234\r\nignored\n")}, credential));
  EXPECT_TRUE(credential.private_key);
  EXPECT_EQ(std::vector<std::string>{"1234"}, store_->logins);
}

// The first login is refused and logged. The loop then asks again, the headless dialogs answer
// with Cancel instead of repeating the PIN, and the choice ends without a credential.
TEST_F(ScriptedTest, AWrongPinEndsAsCancelled) {
  ClientCredential credential;
  EXPECT_FALSE(Run(CredentialChoice{"Station 0001", PinFile("0000")}, credential));
  EXPECT_EQ(std::vector<std::string>{"0000"}, store_->logins);  // tried once only
  EXPECT_EQ((std::vector<std::string>{"EKey密码错误：'Station 0001'", "用户取消EKey密码输入"}), Lines());
}

TEST_F(ScriptedTest, AnUnknownNameOrAnOpenPinFileIsRefused) {
  ClientCredential credential;
  // The name is looked up before any PIN matters, so a missing certificate gives one box and no
  // credential.
  EXPECT_FALSE(Run(CredentialChoice{"Nobody", std::nullopt}, credential));
  ASSERT_EQ(1u, host_.Boxes().size());
  EXPECT_EQ("没有找到证书'Nobody'", host_.Boxes()[0].text);

  // Group read permission alone is what makes this file unacceptable; its content is the right
  // PIN.
  const std::string open = PinFile("1234\n", fs::perms::owner_read | fs::perms::group_read);
  EXPECT_FALSE(Run(CredentialChoice{"Station 0001", open}, credential));
  // The refusal comes before the store is asked, so no login was spent on the token.
  EXPECT_TRUE(store_->logins.empty());
  ASSERT_EQ(2u, host_.Boxes().size());
  EXPECT_EQ("无法使用PIN文件'" + open + "'（文件须可读，权限应为600）", host_.Boxes()[1].text);
  // Without a PIN file the PIN dialog is cancelled.
  EXPECT_FALSE(Run(CredentialChoice{"Station 0001", std::nullopt}, credential));
  EXPECT_TRUE(store_->logins.empty());
}

// ---- Device changes ----

TEST(TokenDeviceMonitor, ReportsNothingWithoutDeviceEvents) {
  // Holds on machines with and without device events: a valid descriptor must go together with
  // availability, and a new monitor has no change to report.
  TokenDeviceMonitor monitor;
  EXPECT_EQ(monitor.available(), monitor.fd() >= 0);
  EXPECT_FALSE(monitor.TakeChanges());
}

}  // namespace
}  // namespace veltra
