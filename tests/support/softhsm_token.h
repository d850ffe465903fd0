#pragma once
// A real PKCS#11 token for tests: a SoftHSM2 token in a folder of its own.
// The fixture writes a SoftHSM2 configuration whose token folder lies in a
// fresh temporary folder, points SOFTHSM2_CONF of this process at it (the
// module reads it at C_Initialize), initialises one token with
// softhsm2-util and imports keys and certificates with pkcs11-tool.
//
// One token exists at a time per process: the configuration is a
// process-wide variable. Failures are reported by ok() and the import calls.

#include <filesystem>
#include <string>
#include <vector>

#include "tls/openssl_ptr.h"
#include "tests/support/temp_dir.h"

namespace veltra::test {

class SoftHsmToken {
 public:
  static constexpr const char* kDefaultPin = "1234";
  static constexpr const char* kSoPin = "12345678";

  // Whether SoftHSM2 and pkcs11-tool are installed.
  static bool Available();
  // The SoftHSM2 module.
  static std::string ModulePath();

  explicit SoftHsmToken(const std::string& label = "Veltra EKey", const std::string& pin = kDefaultPin);
  ~SoftHsmToken();
  SoftHsmToken(const SoftHsmToken&) = delete;
  SoftHsmToken& operator=(const SoftHsmToken&) = delete;

  bool ok() const { return ok_; }
  const std::string& pin() const { return pin_; }
  const std::string& label() const { return label_; }

  // Imports a private key (private, sensitive) or a certificate (public)
  // with the CKA_ID given in hexadecimal.
  bool ImportPrivateKey(const EVP_PKEY* key, const std::string& id_hex, const std::string& object_label = "key");
  bool ImportCertificate(const X509* cert, const std::string& id_hex, const std::string& object_label = "cert");

  // The token's files vanish, as a pulled token does.
  void Remove();
  const std::filesystem::path& token_dir() const { return token_dir_; }

 private:
  bool RunTool(const std::vector<std::string>& argv);
  bool Import(const std::string& der, const std::string& type, const std::string& id_hex,
              const std::string& object_label);

  TempDir dir_;
  std::filesystem::path token_dir_;
  std::string label_;
  std::string pin_;
  int imports_ = 0;
  bool ok_ = false;
};

}  // namespace veltra::test
