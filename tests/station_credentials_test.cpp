// The real veltra-stationd signing on with a client certificate whose key is
// on a PKCS#11 token (SoftHSM2), to a real veltra-master that requires one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "tests/support/process_memory.h"
#include "tests/support/softhsm_token.h"
#include "tests/support/station_against_master.h"
#include "tests/support/test_pki.h"

namespace veltra::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;


// The PKCS#11 modules among the files mapped into the process: p11-kit's
// proxy (really libp11-kit, which the station does not link) and whatever it
// loaded (the registered modules live in a pkcs11 folder or name themselves).
// The kernel names a mapped file by its real path.
std::string SoftHsmModuleFile() { return std::filesystem::canonical(SoftHsmToken::ModulePath()).string(); }

std::vector<std::string> TokenModulesMapped(pid_t pid) {
  std::vector<std::string> modules;
  for (const std::string& file : MappedFiles(pid)) {
    if (file.find("pkcs11") != std::string::npos || file.find("p11-kit") != std::string::npos ||
        file == SoftHsmModuleFile()) {
      modules.push_back(file);
    }
  }
  return modules;
}

class StationCredentialsTest : public StationAgainstMasterTest {
 protected:
  void SetUp() override {
    if (!SoftHsmToken::Available()) GTEST_SKIP() << "SoftHSM2 is not installed";
  }

  void StartMaster(bool require_client_certificates) {
    MasterSetup setup = E2eMasterSetup();
    setup.require_client_certificates = require_client_certificates;
    StationAgainstMasterTest::StartMaster(setup);
  }

  // A token holding the station's key and its certificate from the master's PKI.
  void MakeToken(const std::string& common_name) {
    token_ = std::make_unique<SoftHsmToken>();
    ASSERT_TRUE(token_->ok());
    CertOptions options;
    options.subject = Subject(common_name, "Veltra Test");
    options.key = KeyKind::Rsa2048;
    const TestCert cert = master_->pki().Leaf(options);
    ASSERT_TRUE(token_->ImportPrivateKey(cert.key.get(), "01"));
    ASSERT_TRUE(token_->ImportCertificate(cert.cert.get(), "01"));
  }

  void StartStation(std::vector<std::string> extra) {
    install_ = InstallFor(*master_);
    extra.insert(extra.begin(), {"--cert-store", (install_->root() / "MY").string()});
    station_ = StartStationProcess(*install_, kE2ePassword, extra);
  }

  std::string PinFile(const std::string& pin) {
    const auto path = dir_ / "pin";
    WriteFile(path, pin + "\n");
    chmod(path.c_str(), 0600);
    return path.string();
  }

  std::unique_ptr<SoftHsmToken> token_;
};

TEST_F(StationCredentialsTest, TokenKeySignsOnToAMasterThatRequiresCertificates) {
  StartMaster(true);
  MakeToken("station-4711");
  StartStation({"--cert", "station-4711", "--pin-file", PinFile(token_->pin()), "--pkcs11-module",
                SoftHsmToken::ModulePath()});
  ASSERT_TRUE(station_->WaitForOutput(kMasterReadyLine, 15s)) << station_->Stdout() << station_->Stderr();
  EXPECT_THAT(station_->Stdout(), HasSubstr("小站使用证书：'/C=CN/O=Veltra Test/CN=station-4711'"));
  EXPECT_TRUE(master_->process().WaitForOutput("client certificate accepted", 5s));
  EXPECT_THAT(master_->process().Stdout(), HasSubstr("CN=station-4711"));
  EXPECT_THAT(TokenModulesMapped(station_->pid()), ::testing::Contains(SoftHsmModuleFile()));
  station_->Signal(SIGTERM);
  EXPECT_EQ(station_->Wait(10s), 0);
  EXPECT_THAT(install_->LogText() + station_->Stdout() + station_->Stderr(), Not(HasSubstr(token_->pin() + "\n")));
}

TEST_F(StationCredentialsTest, WrongPinIsNeverRetriedAndEndsTheStart) {
  StartMaster(true);
  MakeToken("station-4711");
  StartStation({"--cert", "station-4711", "--pin-file", PinFile("9999"), "--pkcs11-module",
                SoftHsmToken::ModulePath()});
  EXPECT_EQ(station_->Wait(20s), 1) << station_->Stdout() << station_->Stderr();
  EXPECT_THAT(install_->LogText(), HasSubstr("用户取消证书选择，退出！"));
  EXPECT_THAT(install_->LogText(), Not(HasSubstr(kMasterReadyLine)));
}

// Software encryption loads no token module, neither the one named nor
// p11-kit's proxy (the default), which would load every registered module.
TEST_F(StationCredentialsTest, SoftwareEncryptionReachesAMasterThatAsksNoCertificateWithoutATokenModule) {
  StartMaster(false);
  MakeToken("station-4711");
  for (const std::vector<std::string>& module :
       {std::vector<std::string>{"--pkcs11-module", SoftHsmToken::ModulePath()}, std::vector<std::string>{}}) {
    SCOPED_TRACE(module.empty() ? "the default module" : module[1]);
    StartStation(module);
    ASSERT_TRUE(station_->WaitForOutput(kMasterReadyLine, 15s)) << station_->Stdout();
    EXPECT_THAT(station_->Stdout(), HasSubstr("小站使用软加密"));
    EXPECT_THAT(TokenModulesMapped(station_->pid()), ::testing::IsEmpty());
    station_->Signal(SIGTERM);
    EXPECT_EQ(station_->Wait(10s), 0);
  }
}

TEST_F(StationCredentialsTest, SoftwareEncryptionIsRefusedByAMasterThatRequiresCertificates) {
  StartMaster(true);
  StartStation({"--pkcs11-module", ""});
  // With TLS 1.3 the master refuses the missing certificate after the
  // station's side of the handshake is done: the connection ends at once.
  ASSERT_TRUE(station_->WaitForOutput("连接断开", 15s)) << station_->Stdout();
  EXPECT_TRUE(master_->process().WaitForOutput("TLS handshake failed", 5s));
  EXPECT_THAT(station_->Stdout(), Not(HasSubstr(kMasterReadyLine)));
  station_->Signal(SIGTERM);
  // Being refused does not end the process: it is still running to take the SIGTERM and leaves
  // with 0, unlike the start with a wrong PIN.
  EXPECT_EQ(station_->Wait(10s), 0);
}

}  // namespace
}  // namespace veltra::test
