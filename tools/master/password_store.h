#pragma once
// Station passwords at rest. The clear password is never stored: a record is
// one line "pbkdf2-sha256$<iterations>$<salt, hex>$<hash, hex>" holding a
// salted PBKDF2-HMAC-SHA256 hash (16-byte random salt, 32-byte hash). The
// record file is written with mode 0600 and replaced atomically.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/master/status.h"

namespace veltra {

inline constexpr uint32_t kDefaultPbkdf2Iterations = 600000;
// Records outside these bounds are refused as malformed: below, the hash is
// too cheap to guess; above, one sign-on would hold a thread for minutes.
inline constexpr uint32_t kMinPbkdf2Iterations = 1000;
inline constexpr uint32_t kMaxPbkdf2Iterations = 100000000;

// A record for the password with a fresh salt; a failure when the count is
// out of bounds or no random salt or hash could be made.
Result<std::string> MakePasswordRecord(std::string_view password, uint32_t iterations);

enum class PasswordVerdict { Match, Mismatch, Malformed };

// Hashes the password with the record's salt and count and compares in
// constant time.
[[nodiscard]] PasswordVerdict CheckPasswordRecord(std::string_view record, std::string_view password);

// Writes the record to path with mode 0600, through a temporary file beside
// it and a rename, so a reader sees the old record or the new one.
Status WritePasswordRecord(const std::filesystem::path& path, std::string_view record);

enum class StoreVerdict { Accepted, UnknownStation, WrongPassword, MalformedStore };
const char* StoreVerdictText(StoreVerdict verdict);

// Checks a station's sign-on against ROOT/stations/<station>/password. A
// station number that is not valid is an unknown station; it never reaches the
// file system.
[[nodiscard]] StoreVerdict CheckStationPassword(const std::filesystem::path& root, std::string_view station,
                                  std::string_view password);

}  // namespace veltra
