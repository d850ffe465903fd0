/*
 * Serves client certificates and their private keys from a folder of files. Listing reads each
 * examined certificate with its key file, checks that the two belong together, drops the key again
 * and links the certificate to a PersonalKey that remembers the path, the provider and the public
 * key. Login, the presence check and key retrieval later start from the certificate alone and
 * follow that link, so they fail for a certificate without one. The key file is read and checked
 * anew at the first login or key retrieval, and the key is then held under the PersonalKey's
 * mutex.
 */
#include "credentials/personal_key_store.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "platform/unique_fd.h"
#include "tls/ex_data_slot.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxExamined = 100;
// A file of exactly 1048576 bytes is still read, one byte more is refused. The cap also keeps the
// size within the int that BIO_new_mem_buf takes.
constexpr size_t kMaxKeyFileSize = 1 << 20;
constexpr std::string_view kProviderPrefix = "Provider:";
constexpr std::string_view kPemBegin = "-----BEGIN";

// The X509 of a listed certificate holds a reference to its key.
using KeyLink = ExDataSlot<X509, PersonalKey, ExDataLink::Counted>;

// ---- Files ----

// Key files are read without a passphrase: an encrypted one does not load,
// and nothing ever prompts on the terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

class FileBytes {
 public:
  // Runs on every return from ReadKeyFile, so the key text is wiped on the failure paths too.
  ~FileBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
  std::string bytes;
};

// On false, out may hold part of the file and must not be parsed.
bool ReadAll(int fd, std::string& out) {
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) return true;
    out.append(buffer.data(), static_cast<size_t>(got));
    if (out.size() > kMaxKeyFileSize) return false;
  }
}

std::string Trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return std::string();
  const size_t end = text.find_last_not_of(" \t\r");
  return std::string(text.substr(begin, end - begin + 1));
}

// The value of the "Provider:" line before the PEM block; empty without one.
std::string ProviderOf(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // The search ends at the PEM block, so a provider line after it has no effect.
    if (line.substr(0, kPemBegin.size()) == kPemBegin) break;
    // The first such line decides, even with an empty value. From "Provider: M&W eKey XCSP\r" the
    // nine-character prefix is cut, then Trim drops the blank and the carriage return, leaving
    // "M&W eKey XCSP".
    if (line.substr(0, kProviderPrefix.size()) == kProviderPrefix) return Trim(line.substr(kProviderPrefix.size()));
    start = end + 1;
  }
  return std::string();
}

X509_Ptr ReadCertificateFile(const std::string& path) {
  std::error_code ec;
  // Opening a FIFO with a certificate's name would block, so anything but a regular file is
  // skipped first.
  if (!fs::is_regular_file(path, ec)) return X509_Ptr();
  BIO_Chain_Ptr bio(BIO_new_file(path.c_str(), "rb"));
  if (!bio) return X509_Ptr();
  X509_Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr));
  if (!cert) {
    // The PEM attempt has consumed the file; it must be rewound before the same bytes are tried as
    // DER.
    BIO_reset(bio.get());
    cert.reset(d2i_X509_bio(bio.get(), nullptr));
  }
  // A failed PEM attempt leaves errors queued even when DER then succeeds; a later OpenSSL call
  // could be blamed for them.
  ERR_clear_error();
  return cert;
}

bool IsCertificateFile(const fs::path& path) {
  // The comparison is case-sensitive: "a.CER" is not taken.
  const std::string extension = path.extension().string();
  return extension == ".cer" || extension == ".crt";
}

// The certificate files of the folder in name order.
std::vector<fs::path> CertificateFiles(const std::string& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  // A missing folder sets ec in the constructor and yields no files; an error while advancing ends
  // the loop and keeps those already found.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (IsCertificateFile(it->path())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A probe signature: SHA-256 (or the key's own scheme) over a fixed value.
bool SignsProbe(EVP_PKEY* key) {
  static constexpr unsigned char kProbe[36] = {'v', 'e', 'l', 't', 'r', 'a'};
  const EVP_MD_CTX_Ptr ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  size_t length = 0;
  // The null digest selects the key's default. The one-shot EVP_DigestSign is called twice, first
  // for the signature's maximum length and then to sign, because Ed25519 keys do not support the
  // update and final calls.
  bool ok = EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestSign(ctx.get(), nullptr, &length, kProbe, sizeof kProbe) == 1;
  if (ok) {
    std::vector<unsigned char> signature(length);
    ok = EVP_DigestSign(ctx.get(), signature.data(), &length, kProbe, sizeof kProbe) == 1;
  }
  ERR_clear_error();
  return ok;
}

}  // namespace

KeyFile ReadKeyFile(const std::string& path, const std::string& provider_name) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  // Missing is kept apart from Unreadable because ListedCertificate logs only the latter.
  if (!fd) return KeyFile{errno == ENOENT ? KeyFileResult::Missing : KeyFileResult::Unreadable, EVP_PKEY_Ptr()};
  // The checks look at the file that was opened, not at the name again.
  struct stat info {};
  FileBytes file;
  KeyFileResult result = KeyFileResult::Ok;
  // Type, owner and mode are settled before any byte is read. Mode 0640 masked with 077 leaves 040
  // and is refused; 0600 and 0400 leave 0 and pass.
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    result = KeyFileResult::Unreadable;
  } else if (info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
    result = KeyFileResult::Unprotected;
  } else if (!ReadAll(fd.get(), file.bytes)) {
    result = KeyFileResult::Unreadable;
  }
  if (result != KeyFileResult::Ok) return KeyFile{result, EVP_PKEY_Ptr()};
  if (ProviderOf(file.bytes) != provider_name) return KeyFile{KeyFileResult::WrongProvider, EVP_PKEY_Ptr()};
  // The BIO reads file.bytes in place. It is declared after file and so destroyed before the bytes
  // are wiped.
  BIO_Chain_Ptr bio(BIO_new_mem_buf(file.bytes.data(), static_cast<int>(file.bytes.size())));
  EVP_PKEY_Ptr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
  ERR_clear_error();
  if (!key) return KeyFile{KeyFileResult::Unreadable, EVP_PKEY_Ptr()};
  return KeyFile{KeyFileResult::Ok, std::move(key)};
}

// ---- PersonalKey ----

PersonalKey::PersonalKey(std::string key_path, std::string provider_name, EVP_PKEY_Ptr public_key)
    : key_path_(std::move(key_path)), provider_name_(std::move(provider_name)), public_key_(std::move(public_key)) {}

// A failure leaves key_ empty, so the next call tries the file again; after a success the file is
// not read any more.
bool PersonalKey::AcquireLocked() {
  if (key_) return true;
  KeyFile file = ReadKeyFile(key_path_, provider_name_);
  if (file.result != KeyFileResult::Ok) return false;
  // The key file may have been replaced since the listing, so the match with the certificate is
  // checked again.
  if (!public_key_ || EVP_PKEY_eq(file.key.get(), public_key_.get()) != 1) return false;
  key_ = std::move(file.key);
  return true;
}

bool PersonalKey::ProbeSignatureLocked() { return key_ && SignsProbe(key_.get()); }

bool PersonalKey::Acquire() {
  MutexLock lock(mutex_);
  return AcquireLocked();
}

bool PersonalKey::CheckKey() {
  MutexLock lock(mutex_);
  return AcquireLocked() && ProbeSignatureLocked();
}

bool PersonalKey::Probe() {
  MutexLock lock(mutex_);
  return ProbeSignatureLocked();
}

EVP_PKEY_Ptr PersonalKey::PrivateKey() {
  MutexLock lock(mutex_);
  return AcquireLocked() ? key_ : EVP_PKEY_Ptr();
}

PersonalKey* PersonalKey::FromX509(const X509* cert) { return KeyLink::Get(cert); }

bool PersonalKey::Attach(X509* cert) { return KeyLink::Set(cert, this); }

// ---- PersonalKeyStore ----

PersonalKeyStore::PersonalKeyStore(std::string folder, std::string provider_name, Logger* log)
    : KeyStore(provider_name), folder_(std::move(folder)), provider_name_(std::move(provider_name)), log_(log) {}

// The answer follows the key in memory, not the folder: deleting the key file after a login does
// not change it.
bool PersonalKeyStore::IsCertificatePresent(const X509* cert) {
  PersonalKey* key = PersonalKey::FromX509(cert);
  return key != nullptr && key->Probe();
}

LoginResult PersonalKeyStore::Login(const X509* cert, std::string_view /*pin*/) {
  PersonalKey* key = PersonalKey::FromX509(cert);
  return key != nullptr && key->CheckKey() ? LoginResult::LoggedIn : LoginResult::Refused;
}

// Needs no earlier Login, since PrivateKey acquires the key itself.
EVP_PKEY_Ptr PersonalKeyStore::GetPrivateKey(const X509* cert) {
  PersonalKey* key = PersonalKey::FromX509(cert);
  return key != nullptr ? key->PrivateKey() : EVP_PKEY_Ptr();
}

// The certificate of the file when its key file is there, protected, of the
// store's provider and belonging to it; linked to a PersonalKey.
X509_Ptr PersonalKeyStore::ListedCertificate(const std::string& cert_path) {
  X509_Ptr cert = ReadCertificateFile(cert_path);
  if (!cert) return X509_Ptr();
  // Only the last extension changes: "a.b.cer" leads to "a.b.key", and "a.cer" and "a.crt" share
  // one key file.
  const std::string key_path = fs::path(cert_path).replace_extension(".key").string();
  // The key is read here only to check it; it is read again when it is needed.
  const KeyFile file = ReadKeyFile(key_path, provider_name_);
  const KeyFileResult read = file.result;
  if (read == KeyFileResult::Unprotected) {
    Report(key_path, "私钥文件'%s'可被其他用户访问，拒绝使用（权限应为600）");
    return X509_Ptr();
  }
  // A missing key file or another provider's key is an ordinary case and is passed over without a
  // log line.
  if (read == KeyFileResult::Unreadable) Report(key_path, "无法读取私钥文件'%s'");
  if (read != KeyFileResult::Ok) return X509_Ptr();
  EVP_PKEY_Ptr public_key(X509_get_pubkey(cert.get()));
  if (!public_key || EVP_PKEY_eq(file.key.get(), public_key.get()) != 1) {
    Report(key_path, "私钥文件'%s'与证书不匹配");
    ERR_clear_error();
    return X509_Ptr();
  }
  // The local reference ends with this method; the counted one that Attach stores in the
  // certificate keeps the PersonalKey alive.
  const Ref<PersonalKey> personal_key = MakeRef<PersonalKey>(key_path, provider_name_, std::move(public_key));
  if (!personal_key->Attach(cert.get())) return X509_Ptr();
  return cert;
}

void PersonalKeyStore::Report(const std::string& key_path, const char* format) {
  // The path alone is remembered, so a second refusal of the same file is dropped even when its
  // reason differs.
  if (log_ == nullptr || !reported_.insert(key_path).second) return;
  log_->Log(format, key_path.c_str());
}

std::vector<X509_Ptr> PersonalKeyStore::ListCertificates(int /*usage_mask*/) {
  std::vector<X509_Ptr> certs;
  if (folder_.empty()) return certs;
  std::vector<fs::path> files = CertificateFiles(folder_);
  // The cut comes after sorting and before the checks, so refused files use up places too.
  if (files.size() > kMaxExamined) files.resize(kMaxExamined);
  for (const fs::path& file : files) {
    X509_Ptr cert = ListedCertificate(file.string());
    if (cert) certs.push_back(std::move(cert));
  }
  return certs;
}

std::vector<Ref<KeyStore>> EnumeratePersonalStores(const KeyStoreSettings& settings, int usage_mask) {
  Ref<PersonalKeyStore> store = MakeRef<PersonalKeyStore>(settings.personal_store, settings.provider_name, settings.log);
  // The same store object is returned after this trial listing, so its record of reported files
  // carries over to the next one.
  if (usage_mask != 0 && store->ListCertificates(usage_mask).empty()) return {};
  return {Ref<KeyStore>(std::move(store))};
}

}  // namespace veltra
