/*
 * Runs the certificate choice and PIN dialogs against a SoftHSM token, with no user present. The
 * fixture sets up the token, imports certificate and key pairs into it and lets a CertificateList
 * read it through the PKCS#11 module. One test works directly on a CertificateChoiceDialog that is
 * never executed. The others call SelectClientCertificate, which blocks in modal dialogs while a
 * ModalScript, driven by its own timer, clicks through them.
 */
#include "hosts/desktop/dialogs/credential_dialogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "credentials/key_store_test_support.h"
#include "credentials/pkcs11_errors.h"
#include "credentials/pkcs11_key_store.h"
#include "hosts/desktop/dialogs/recorded_boxes_test_support.h"
#include "tests/support/softhsm_token.h"
#include "tls/x509_text.h"

namespace veltra::desktop {
namespace {

using ::testing::ElementsAre;

// Runs the event loop for about this long.
void Pump(int milliseconds) {
  // The elapsed time ends the loop, not the number of passes, since processEvents returns early
  // when nothing is pending. A plain sleep would not let the dialog's timers fire.
  QElapsedTimer elapsed;
  elapsed.start();
  while (elapsed.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Acts on each modal dialog as it opens, one step per dialog, in order.
class ModalScript {
 public:
  using Step = std::function<void(QWidget&)>;
  explicit ModalScript(std::vector<Step> steps) : steps_(std::move(steps)) {
    poll_.setInterval(10);
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      // The timer fires again while a dialog is still open, so the "scripted" property marks one
      // that has had its step. Without it the next step would be spent on the same dialog.
      QWidget* top = QApplication::activeModalWidget();
      if (top == nullptr || top->property("scripted").toBool() || next_ >= steps_.size()) return;
      top->setProperty("scripted", true);
      // next_ moves on before the step runs, so a step that enters an event loop of its own cannot
      // be started twice.
      steps_[next_++](*top);
    });
    poll_.start();
  }
  // Counts the steps started, which tells a test how many dialogs really came up.
  size_t done() const { return next_; }

 private:
  std::vector<Step> steps_;
  size_t next_ = 0;
  QTimer poll_;
};

class CredentialDialogsTest : public ::testing::Test, public test::LogFixture {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body, so no test runs with token_ still null.
    if (!test::SoftHsmToken::Available()) GTEST_SKIP() << "SoftHSM2 or pkcs11-tool is not installed";
    ASSERT_TRUE(InitOpenSsl(true));
    pkcs11::RegisterPkcs11ErrorLibraries();
    token_ = std::make_unique<test::SoftHsmToken>("Veltra EKey");
    ASSERT_TRUE(token_->ok());
  }
  // Certificate and key go in under the same id, which is how PKCS#11 users pair them. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  void ImportPair(const std::string& common_name, const std::string& id) {
    test::CertOptions options;
    options.subject = test::Subject(common_name);
    options.key = test::KeyKind::Rsa2048;
    options.key_usage = "critical,digitalSignature";
    test::TestCert leaf = pki_.Leaf(options);
    ASSERT_TRUE(token_->ImportCertificate(leaf.cert.get(), id));
    ASSERT_TRUE(token_->ImportPrivateKey(leaf.key.get(), id));
  }
  static std::vector<std::string> Items(QWidget& d) {
    auto* list = d.findChild<QListWidget*>("certificates");
    std::vector<std::string> items;
    for (int i = 0; i < list->count(); ++i) items.push_back(list->item(i)->text().toStdString());
    return items;
  }
  // Gives an empty string when nothing is selected.
  static std::string Selected(QWidget& d) {
    const QList<QListWidgetItem*> selected = d.findChild<QListWidget*>("certificates")->selectedItems();
    return selected.isEmpty() ? "" : selected.front()->text().toStdString();
  }
  // The text must match a row exactly, because front() needs at least one hit.
  static void SelectText(QWidget& d, const char* text) {
    auto* list = d.findChild<QListWidget*>("certificates");
    list->setCurrentItem(list->findItems(QString::fromUtf8(text), Qt::MatchExactly).front());
  }

  CertificateList list_{[](int mask) { return EnumeratePkcs11Stores(test::SoftHsmToken::ModulePath(), mask); }};
  test::TestPki pki_{"Dialog Test"};
  std::unique_ptr<test::SoftHsmToken> token_;
  test::RecordedBoxes boxes_;
};

TEST_F(CredentialDialogsTest, ATokenCertificateAddedWhileOpenAppearsAfterTheDeviceChange) {
  // The token holds no certificate yet, so 软加密 is the only row; it starts selected, which is why
  // OK is enabled.
  CertificateChoiceDialog dialog(list_);
  EXPECT_EQ(dialog.windowTitle(), "证书选择");
  EXPECT_THAT(Items(dialog), ElementsAre("软加密"));
  EXPECT_EQ(Selected(dialog), "软加密");
  EXPECT_TRUE(dialog.findChild<QPushButton*>("ok")->isEnabled());

  ImportPair("Alice", "01");
  // The notice only starts a wait. The row must still be missing after 300 ms and present after a
  // further kDeviceSettleMilliseconds, so the test relies on that time being longer than 300 ms.
  dialog.DeviceChanged();
  Pump(300);
  EXPECT_THAT(Items(dialog), ElementsAre("软加密"));  // not before the changes have settled
  Pump(kDeviceSettleMilliseconds);
  EXPECT_THAT(Items(dialog), ElementsAre("Alice", "软加密"));

  // 刷新列表 keeps the selected subject, even behind a new item sorted first.
  SelectText(dialog, "Alice");
  // "Aaron" takes row 0 and pushes "Alice" to row 1; a selection remembered by row number would
  // now be on the wrong certificate.
  ImportPair("Aaron", "02");
  dialog.findChild<QPushButton*>("refresh")->click();
  EXPECT_THAT(Items(dialog), ElementsAre("Aaron", "Alice", "软加密"));
  EXPECT_EQ(Selected(dialog), "Alice");

  dialog.findChild<QListWidget*>("certificates")->clearSelection();
  EXPECT_FALSE(dialog.findChild<QPushButton*>("ok")->isEnabled());

  // A double-click is OK.
  auto* list = dialog.findChild<QListWidget*>("certificates");
  SelectText(dialog, "Aaron");
  // The signal is emitted by hand, so the dialog need not be shown or receive mouse events.
  emit list->itemDoubleClicked(list->currentItem());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  ASSERT_TRUE(dialog.chosen().has_value());
  // chosen() is an index into list_.entries(), so the check reads the name from the certificate
  // itself and not from the row's text.
  EXPECT_EQ(SubjectCommonName(list_.entries()[*dialog.chosen()].certificate.get()), "Aaron");
}

// The whole choice through the desktop's dialogs: a wrong PIN is reported
// and asked again with an empty field; the right one gives the credential.
TEST_F(CredentialDialogsTest, AWrongPinIsReportedAndAskedAgain) {
  ImportPair("Alice", "01");
  std::vector<std::string> pin_fields;
  // Builds one step for a PIN dialog. The step keeps the pointer, so the PIN's text must live
  // until the dialog has opened.
  auto type_pin = [&pin_fields](const char* pin) {
    return [&pin_fields, pin](QWidget& d) {
      EXPECT_EQ(d.windowTitle(), "请输入EKey密码");
      EXPECT_EQ(d.findChild<QLabel*>("prompt")->text(), "请输入证书'Alice'的密码");
      auto* field = d.findChild<QLineEdit*>("pin");
      EXPECT_EQ(field->echoMode(), QLineEdit::Password);
      // Recorded before typing: two empty strings at the end show that "0000" was not carried into
      // the second prompt.
      pin_fields.push_back(field->text().toStdString());
      field->setText(QString::fromUtf8(pin));
      d.findChild<QPushButton*>("ok")->click();
    };
  };
  ModalScript script({[](QWidget& d) {
                        SelectText(d, "Alice");
                        d.findChild<QPushButton*>("ok")->click();
                      },
                      type_pin("0000"), type_pin(token_->pin().c_str())});
  // The script has to exist before the selection starts, because SelectClientCertificate returns
  // only when the dialogs are done; the script's timer fires inside their event loops.
  QtCredentialDialogs dialogs(boxes_, nullptr);
  const std::optional<ClientCredential> credential = SelectClientCertificate(dialogs, list_, log_);
  // One choice and two PIN prompts make three steps, while only the first PIN leads to a box.
  EXPECT_EQ(script.done(), 3u);
  ASSERT_TRUE(credential.has_value());
  EXPECT_FALSE(credential->IsSoftwareEncryption());
  EXPECT_THAT(boxes_.Texts(), ElementsAre("EKey密码错误"));
  EXPECT_THAT(pin_fields, ElementsAre("", ""));
  EXPECT_TRUE(Logged("EKey密码错误：'Alice'"));
}

TEST_F(CredentialDialogsTest, CancelOfTheCertificateChoiceEndsIt) {
  // There is one step only: a PIN prompt after the cancel would find no step and stay open, so the
  // test would not end.
  ModalScript script({[](QWidget& d) { d.findChild<QPushButton*>("cancel")->click(); }});
  QtCredentialDialogs dialogs(boxes_, nullptr);
  EXPECT_FALSE(SelectClientCertificate(dialogs, list_, log_).has_value());
}

}  // namespace
}  // namespace veltra::desktop
