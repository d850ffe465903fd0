#include "credentials/scripted_credential_dialogs.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "platform/unique_fd.h"
#include "tls/x509_text.h"

namespace veltra {
namespace {

constexpr size_t kMaxPinFileSize = 4096;

}  // namespace

ScriptedCredentialDialogs::ScriptedCredentialDialogs(CredentialChoice choice, StationDialogs& dialogs)
    : choice_(std::move(choice)), dialogs_(dialogs) {}

std::optional<size_t> ScriptedCredentialDialogs::ChooseCertificate(CertificateList& list) {
  if (certificate_answered_) return std::nullopt;
  certificate_answered_ = true;
  if (choice_.certificate == kSoftwareEncryptionChoice) return 0;
  const auto& entries = list.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].certificate && SubjectCommonName(entries[i].certificate.get()) == choice_.certificate) return i;
  }
  dialogs_.ShowMessage("没有找到证书'" + choice_.certificate + "'", "错误", BoxStyle::Error);
  return std::nullopt;
}

bool ScriptedCredentialDialogs::AskPin(std::string_view, std::string_view, std::string& pin) {
  if (pin_answered_ || !choice_.pin_file) return false;
  pin_answered_ = true;
  std::optional<std::string> read = ReadPinFile(*choice_.pin_file);
  if (!read) {
    dialogs_.ShowMessage("无法使用PIN文件'" + *choice_.pin_file + "'（文件须可读，权限应为600）", "错误", BoxStyle::Error);
    return false;
  }
  pin.swap(*read);
  if (!read->empty()) OPENSSL_cleanse(read->data(), read->size());
  return true;
}

void ScriptedCredentialDialogs::ShowMessage(std::string_view text, std::string_view caption, BoxStyle style) {
  dialogs_.ShowMessage(text, caption, style);
}

std::optional<std::string> ReadPinFile(const std::string& path) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat info {};
  std::array<char, kMaxPinFileSize> buffer{};
  ssize_t got = -1;
  if (fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) == 0) {
    got = read(fd.get(), buffer.data(), buffer.size());
  }
  std::optional<std::string> pin;
  if (got >= 0) {
    const std::string_view text(buffer.data(), static_cast<size_t>(got));
    pin = std::string(text.substr(0, text.find_first_of("\r\n")));
  }
  OPENSSL_cleanse(buffer.data(), buffer.size());
  return pin;
}

}  // namespace veltra
