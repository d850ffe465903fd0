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

bool CheckPassword(std::string_view password, std::string& error) {
  if (password.empty()) {
    error = "the password is empty";
    return false;
  }
  const std::optional<std::string> gbk = Utf8ToGbk(password);
  if (!gbk) {
    error = "the password has characters that GBK cannot hold";
    return false;
  }
  if (gbk->size() > kMaxPasswordBytes) {
    error = "the password is longer than " + std::to_string(kMaxPasswordBytes) +
            " bytes in GBK; a station cannot send it";
    return false;
  }
  return true;
}

bool MakeFolders(const std::filesystem::path& station_dir, std::string& error) {
  std::error_code ec;
  for (const char* sub : kStationSubfolders) {
    std::filesystem::create_directories(station_dir / sub, ec);
    if (ec) {
      error = "cannot create " + (station_dir / sub).string() + ": " + ec.message();
      return false;
    }
  }
  return true;
}

}  // namespace

bool RegisterStation(const std::filesystem::path& root, std::string_view station,
                     std::string_view password, uint32_t iterations, std::string& error) {
  if (!IsValidStationNumber(station)) {
    error = "a station number is 1 to 15 characters of A-Z, a-z, 0-9, '_' and '-'";
    return false;
  }
  if (!CheckPassword(password, error)) return false;
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) {
    error = "the root folder " + root.string() + " does not exist";
    return false;
  }
  if (!MakeFolders(StationDir(root, station), error)) return false;
  const std::string record = MakePasswordRecord(password, iterations);
  if (record.empty()) {
    error = "cannot hash the password (iterations must be " + std::to_string(kMinPbkdf2Iterations) +
            " to " + std::to_string(kMaxPbkdf2Iterations) + ")";
    return false;
  }
  return WritePasswordRecord(PasswordFile(root, station), record, error);
}

std::optional<std::string> ReadPasswordFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  if (in.bad()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace veltra
