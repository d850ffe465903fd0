/*
 * Makes, stores and checks password records: one line of scheme, iteration count, salt and hash,
 * separated by '$', the last two in hex. MakePasswordRecord draws a salt and derives the hash, and
 * WritePasswordRecord replaces the station's file by way of a temporary one. CheckStationPassword
 * goes the other way: it reads the file, and CheckPasswordRecord derives a hash from the given
 * password with the stored salt and count and compares the two. The password itself is not part of
 * the record.
 */
#include "tools/master/password_store.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "platform/write_all.h"
#include "tools/master/master_root.h"
#include "platform/unique_fd.h"

namespace veltra {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// A record made here is far shorter: 13 characters of scheme, at most 10 digits, 32 and 64 of hex,
// three '$' and a newline are 123.
constexpr size_t kMaxRecordFile = 1024;

using Salt = std::array<uint8_t, kSaltBytes>;
using Hash = std::array<uint8_t, kHashBytes>;

struct ParsedRecord {
  uint32_t iterations = 0;
  Salt salt{};
  Hash hash{};
};

std::string Hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::optional<uint8_t> HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

[[nodiscard]] bool ParseHex(std::string_view text, std::span<uint8_t> out) {
  // The length must fit exactly: 32 digits for the salt, 64 for the hash. On a bad digit out may
  // be partly filled, and ParseRecord then drops it.
  if (text.size() != out.size() * 2) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    const std::optional<uint8_t> high = HexDigit(text[2 * i]);
    const std::optional<uint8_t> low = HexDigit(text[2 * i + 1]);
    if (!high || !low) return false;
    out[i] = static_cast<uint8_t>(*high << 4 | *low);
  }
  return true;
}

std::optional<uint32_t> ParseIterations(std::string_view text) {
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so the end check refuses a number
  // with anything after it; a sign or a leading blank fails at once, and a number too large for 32
  // bits sets ec.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  // The same limits as in MakePasswordRecord; the upper one also bounds the work a record read
  // from disk can ask for.
  if (value < kMinPbkdf2Iterations || value > kMaxPbkdf2Iterations) return std::nullopt;
  return value;
}

// Splits "a$b$c$d" into exactly four fields.
std::optional<std::array<std::string_view, 4>> SplitFields(std::string_view record) {
  std::array<std::string_view, 4> fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    const size_t end = record.find('$');
    // A '$' must follow each field but the last: "a$b$c" fails at i = 2 for want of one,
    // "a$b$c$d$e" at i = 3 for one too many.
    if ((end == std::string_view::npos) != (i == fields.size() - 1)) return std::nullopt;
    fields[i] = record.substr(0, end);
    record = end == std::string_view::npos ? std::string_view() : record.substr(end + 1);
  }
  return fields;
}

std::optional<ParsedRecord> ParseRecord(std::string_view record) {
  // Takes off the one newline MakePasswordRecord adds. Anything else at the end counts as part of
  // the hash and fails its length check.
  if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
  const auto fields = SplitFields(record);
  if (!fields || (*fields)[0] != kScheme) return std::nullopt;
  ParsedRecord parsed;
  const std::optional<uint32_t> iterations = ParseIterations((*fields)[1]);
  if (!iterations) return std::nullopt;
  parsed.iterations = *iterations;
  if (!ParseHex((*fields)[2], parsed.salt) || !ParseHex((*fields)[3], parsed.hash)) {
    return std::nullopt;
  }
  return parsed;
}

[[nodiscard]] bool DeriveHash(std::string_view password, const Salt& salt, uint32_t iterations, Hash& out) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), static_cast<int>(iterations),
                           EVP_sha256(), static_cast<int>(out.size()), out.data()) == 1;
}

// Reads errno, so it has to come before any cleanup call that could change it.
Failure SystemError(const std::string& what, const std::filesystem::path& path) {
  return Failure{what + " " + path.string() + ": " + std::strerror(errno)};
}

// A record file as read: its text when it exists and is small.
struct RecordFile {
  enum class State { Read, Missing, Unreadable };
  // Unreadable by default, so that an empty RecordFile returned from a failed read means failure
  // and not an empty record.
  State state = State::Unreadable;
  std::string text;
};

RecordFile ReadRecordFile(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // ENOTDIR means that a part of the path is not a folder, so the record cannot exist there
    // either.
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    return {missing ? RecordFile::State::Missing : RecordFile::State::Unreadable, {}};
  }
  // One byte more than allowed, which tells a file of exactly 1024 bytes from a longer one without
  // asking for its size.
  std::string text(kMaxRecordFile + 1, '\0');
  size_t size = 0;
  // A read may return fewer bytes than asked for, so it is repeated until the end of the file or a
  // full buffer.
  while (size < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  if (size > kMaxRecordFile) return {};
  text.resize(size);
  return {RecordFile::State::Read, std::move(text)};
}

}  // namespace

Result<std::string> MakePasswordRecord(std::string_view password, uint32_t iterations) {
  if (iterations < kMinPbkdf2Iterations || iterations > kMaxPbkdf2Iterations) {
    return Failure{"iterations must be " + std::to_string(kMinPbkdf2Iterations) + " to " +
                   std::to_string(kMaxPbkdf2Iterations)};
  }
  Salt salt;
  Hash hash;
  // A new salt for every record, so the same password gives different records.
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    return Failure{"no random salt could be made"};
  }
  if (!DeriveHash(password, salt, iterations, hash)) return Failure{"PBKDF2 failed"};
  std::string record = std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Hex(salt) +
                       "$" + Hex(hash) + "\n";
  OPENSSL_cleanse(hash.data(), hash.size());
  return record;
}

PasswordVerdict CheckPasswordRecord(std::string_view record, std::string_view password) {
  const std::optional<ParsedRecord> parsed = ParseRecord(record);
  // Malformed stands for a record that does not parse and, below, for a derivation that fails: in
  // neither case is anything known about the password.
  if (!parsed) return PasswordVerdict::Malformed;
  Hash computed;
  if (!DeriveHash(password, parsed->salt, parsed->iterations, computed)) {
    return PasswordVerdict::Malformed;
  }
  // CRYPTO_memcmp takes the same time wherever the first difference is; memcmp could show by its
  // timing how many leading bytes agree.
  const bool same = CRYPTO_memcmp(computed.data(), parsed->hash.data(), computed.size()) == 0;
  OPENSSL_cleanse(computed.data(), computed.size());
  return same ? PasswordVerdict::Match : PasswordVerdict::Mismatch;
}

Status WritePasswordRecord(const std::filesystem::path& path, std::string_view record) {
  // The temporary file lies beside the target, so the rename stays within one folder and replaces
  // the old record in one step: a reader finds the old record or the new one, not half of one.
  std::filesystem::path temp = path;
  temp += ".new";
  ::unlink(temp.c_str());  // a left-over of an interrupted write
  // O_EXCL makes the open fail if the name has come back since the unlink, be it a file or a
  // symbolic link, so what is written to is a file created here.
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return SystemError("cannot create", temp);
  // The mode asked of open() is narrowed by the umask, never widened; fchmod
  // makes it exactly 0600 whatever the umask.
  if (::fchmod(fd.get(), 0600) != 0 || !WriteAll(fd.get(), record) || ::fsync(fd.get()) != 0) {
    // The message is made before the unlink, which could overwrite errno.
    const Failure failure = SystemError("cannot write", temp);
    ::unlink(temp.c_str());
    return failure;
  }
  fd.reset();
  // The content was synced above, before it gets the final name; renaming first could leave that
  // name on an incomplete record after a crash.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const Failure failure = SystemError("cannot rename to", path);
    ::unlink(temp.c_str());
    return failure;
  }
  return {};
}

const char* StoreVerdictText(StoreVerdict verdict) {
  switch (verdict) {
    case StoreVerdict::Accepted:
      return "accepted";
    case StoreVerdict::UnknownStation:
      return "unknown station";
    case StoreVerdict::WrongPassword:
      return "wrong password";
    case StoreVerdict::MalformedStore:
      return "the station's password record is malformed or unreadable";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

StoreVerdict CheckStationPassword(const std::filesystem::path& root, std::string_view station,
                                  std::string_view password) {
  const std::filesystem::path file = PasswordFile(root, station);
  // An empty path means there is no record file to look for under this station name, which is
  // answered like a missing file.
  if (file.empty()) return StoreVerdict::UnknownStation;
  const RecordFile record = ReadRecordFile(file);
  switch (record.state) {
    case RecordFile::State::Read:
      break;
    case RecordFile::State::Missing:
      return StoreVerdict::UnknownStation;
    // A file that exists but cannot be read, or is too long, is reported as a broken store, so
    // that it is not mistaken for a station that was not set up.
    case RecordFile::State::Unreadable:
      return StoreVerdict::MalformedStore;
  }
  switch (CheckPasswordRecord(record.text, password)) {
    case PasswordVerdict::Match:
      return StoreVerdict::Accepted;
    case PasswordVerdict::Mismatch:
      return StoreVerdict::WrongPassword;
    case PasswordVerdict::Malformed:
      return StoreVerdict::MalformedStore;
  }
  // Not reached for the three verdicts above; the fallback refuses the password.
  return StoreVerdict::MalformedStore;
}

}  // namespace veltra
