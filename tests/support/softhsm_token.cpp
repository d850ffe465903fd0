/*
 * Sets up a software PKCS#11 token in a temporary directory and fills it by running command-line
 * tools as child processes. The constructor writes the configuration, points the environment at it
 * and initialises the token; imports then go through a short-lived DER file. Without the tools
 * installed the constructor stops early, so callers check Available first.
 */
#include "tests/support/softhsm_token.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <chrono>

#include "tests/support/child_process.h"
#include "tests/support/test_pki.h"

namespace veltra::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";
constexpr const char* kSoftHsmUtil = "/usr/bin/softhsm2-util";
constexpr const char* kPkcs11Tool = "/usr/bin/pkcs11-tool";
constexpr auto kToolLimit = std::chrono::seconds(20);

// The key as unencrypted PKCS#8 DER, which pkcs11-tool imports.
std::string PrivateKeyDer(const EVP_PKEY* key) {
  BIO_Chain_Ptr bio(BIO_new(BIO_s_mem()));
  if (!bio || i2d_PKCS8PrivateKey_bio(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return "";
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // Copies the bytes out, because the buffer belongs to the BIO and goes away with it.
  return std::string(data, static_cast<size_t>(length));
}

}  // namespace

bool SoftHsmToken::Available() {
  std::error_code ec;
  return fs::exists(kModule, ec) && fs::exists(kSoftHsmUtil, ec) && fs::exists(kPkcs11Tool, ec);
}

std::string SoftHsmToken::ModulePath() { return kModule; }

SoftHsmToken::SoftHsmToken(const std::string& label, const std::string& pin)
    : token_dir_(dir_ / "tokens"), label_(label), pin_(pin) {
  if (!Available()) return;
  fs::create_directories(token_dir_);
  const fs::path conf = dir_ / "softhsm2.conf";
  WriteFile(conf, "directories.tokendir = " + token_dir_.string() +
                      "\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n");
  // Must come before the first tool runs, since ChildProcess hands the current environment to its
  // children. The setting is process-wide and replaces an earlier token's.
  setenv("SOFTHSM2_CONF", conf.c_str(), 1);
  ok_ = RunTool({kSoftHsmUtil, "--init-token", "--free", "--label", label_, "--so-pin", kSoPin, "--pin", pin_});
}

SoftHsmToken::~SoftHsmToken() = default;

bool SoftHsmToken::RunTool(const std::vector<std::string>& argv) {
  ChildProcess tool(argv);
  // A time-out gives no status, which compares unequal to 0 and so counts as failure; the
  // destructor then kills the tool.
  return tool.Wait(kToolLimit) == 0;
}

bool SoftHsmToken::Import(const std::string& der, const std::string& type, const std::string& id_hex,
                          const std::string& object_label) {
  const fs::path file = dir_ / ("import" + std::to_string(imports_++) + ".der");
  WriteFile(file, der);
  const bool imported =
      RunTool({kPkcs11Tool, "--module", kModule, "--token-label", label_, "--login", "--pin", pin_, "--write-object",
               file.string(), "--type", type, "--id", id_hex, "--label", object_label});
  // Removed whether or not the import worked, so an unencrypted private key does not stay on disk.
  fs::remove(file);
  return imported;
}

bool SoftHsmToken::ImportPrivateKey(const EVP_PKEY* key, const std::string& id_hex, const std::string& object_label) {
  return Import(PrivateKeyDer(key), "privkey", id_hex, object_label);
}

bool SoftHsmToken::ImportCertificate(const X509* cert, const std::string& id_hex, const std::string& object_label) {
  return Import(ToDer(cert), "cert", id_hex, object_label);
}

void SoftHsmToken::Remove() {
  // Errors go into the code instead of being thrown. The directory comes back empty, so the
  // configured path still exists but holds no token.
  std::error_code ec;
  fs::remove_all(token_dir_, ec);
  fs::create_directories(token_dir_, ec);
}

}  // namespace veltra::test
