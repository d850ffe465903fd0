/*
 * Sets up a station under the master's root and reads clear password files. RegisterStation checks
 * the number, the password and the root before it touches the disk, then makes the folders and
 * writes the record last. A failure on the way can leave folders behind but no new record, and
 * registering again picks up from there.
 */
#include "tools/master/station_registration.h"

#include <fstream>
#include <system_error>

#include "text/gbk_text.h"
#include "link/link_packets.h"
#include "tools/master/master_root.h"
#include "tools/master/password_store.h"
#include "tools/master/station_number.h"

namespace veltra {
namespace {

Status CheckPassword(std::string_view password) {
  if (password.empty()) return Failure{"the password is empty"};
  const std::optional<std::string> gbk = Utf8ToGbk(password);
  if (!gbk) return Failure{"the password has characters that GBK cannot hold"};
  // Counted in GBK, the form the station sends: nine Chinese characters make 18 bytes and are
  // refused, eight make 16 and pass.
  if (gbk->size() > kMaxPasswordBytes) {
    return Failure{"the password is longer than " + std::to_string(kMaxPasswordBytes) +
                   " bytes in GBK; a station cannot send it"};
  }
  return {};
}

Status MakeFolders(const std::filesystem::path& station_dir) {
  std::error_code ec;
  for (const char* sub : kStationSubfolders) {
    std::filesystem::create_directories(station_dir / sub, ec);
    if (ec) return Failure{"cannot create " + (station_dir / sub).string() + ": " + ec.message()};
  }
  return {};
}

}  // namespace

Status RegisterStation(const std::filesystem::path& root, std::string_view station,
                       std::string_view password, uint32_t iterations) {
  if (!IsValidStationNumber(station)) {
    return Failure{"a station number is 1 to 15 characters of A-Z, a-z, 0-9, '_' and '-'"};
  }
  if (Status usable = CheckPassword(password); !usable.ok()) return usable;
  std::error_code ec;
  // With an error code this overload does not throw; a root that cannot be examined counts as
  // missing.
  if (!std::filesystem::is_directory(root, ec)) {
    return Failure{"the root folder " + root.string() + " does not exist"};
  }
  if (Status made = MakeFolders(StationDir(root, station)); !made.ok()) return made;
  const Result<std::string> record = MakePasswordRecord(password, iterations);
  if (!record.ok()) {
    // The operator's message names the bounds, whatever the cause.
    return Failure{"cannot hash the password (iterations must be " +
                   std::to_string(kMinPbkdf2Iterations) + " to " +
                   std::to_string(kMaxPbkdf2Iterations) + ")"};
  }
  return WritePasswordRecord(PasswordFile(root, station), *record);
}

std::optional<std::string> ReadPasswordFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  // An empty file or a last line without an end sets the fail or end bit, not the bad one, so
  // those still return their text, possibly empty.
  if (in.bad()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace veltra
