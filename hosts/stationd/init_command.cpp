#include "hosts/stationd/init_command.h"

#include <algorithm>
#include <filesystem>

#include "config/server_address.h"
#include "config/station_settings.h"
#include "platform/command_line.h"
#include "text/gbk_text.h"

namespace veltra {
namespace {

using R = InitRequest;

constexpr InitOptionRow kInitOptions[] = {
    {"--station", "NO", "the station number (IPNu)", &R::station_no, true},
    {"--ground", "IP", "the ground server's address (IPaddr)", &R::ground_address, true},
    {"--satellite", "IP", "the satellite server's address (X25addr)", &R::satellite_address, false},
    {"--protocol", "N", "the line: 1 ground (the default), 0 satellite,\n2 ground then satellite, 3 satellite then ground",
     &R::protocol, false},
    {"--ca", "FILE", "the CA certificates (PEM) the master's certificate\nmust come from; copied to DIR/ca.cer",
     &R::ca_file, true},
    {"--user", "USER", "the instance's owner (default: veltra when run as\nroot, otherwise the user who runs init)",
     &R::user, false},
};

// Where the help's texts begin, as in the option list above them.
constexpr size_t kHelpColumn = 24;

// The folder the unit veltra-stationd@NAME runs NAME from.
constexpr const char* kUnitFolder = "/var/lib/veltra";

// What the configuration's reader would take back as it was written: no
// blanks or quotes it strips, no line breaks, within the field's GBK size.
std::string StationNoError(const std::string& number) {
  if (number.empty()) return "--station needs a station number";
  if (std::any_of(number.begin(), number.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    return "--station: a station number has no control characters";
  }
  for (const char end : {number.front(), number.back()}) {
    if (end == ' ' || end == '"' || end == '\'') return "--station: a station number neither begins nor ends with a blank or a quote";
  }
  const std::optional<std::string> gbk = Utf8ToGbk(number);
  if (!gbk) return "--station: the station number is not UTF-8 text";
  if (gbk->size() > kStationNoCapacity) {
    return "--station: a station number has at most " + std::to_string(kStationNoCapacity) + " bytes (GBK)";
  }
  return "";
}

std::optional<int32_t> ProtocolOf(const std::string& text) {
  if (text.size() != 1 || text[0] < '0' || text[0] > '3') return std::nullopt;
  return text[0] - '0';
}

bool UsesSatellite(int32_t protocol) { return protocol != 1; }

// The request's own checks, once every word is taken.
std::string RequestError(const InitRequest& request, const std::vector<std::string_view>& given) {
  for (const InitOptionRow& row : kInitOptions) {
    if (row.required && std::find(given.begin(), given.end(), row.name) == given.end()) {
      return "init needs " + InitOptionLine(row);
    }
  }
  if (std::string error = StationNoError(request.station_no); !error.empty()) return error;
  if (!IsDottedIpv4(request.ground_address)) return "--ground: '" + request.ground_address + "' is not a dotted IPv4 address";
  if (request.satellite_address && !IsDottedIpv4(*request.satellite_address)) {
    return "--satellite: '" + *request.satellite_address + "' is not a dotted IPv4 address";
  }
  if (UsesSatellite(request.protocol) && !request.satellite_address) {
    return "--protocol " + std::to_string(request.protocol) + " uses the satellite line: init needs --satellite IP";
  }
  if (request.ca_file.empty()) return "--ca needs a file";
  if (request.user && request.user->empty()) return "--user needs a user";
  return "";
}

// Sets the request's member of the option; an error for a wrong value.
std::string Take(const InitOptionRow& row, std::string value, InitRequest& request) {
  if (const auto* text = std::get_if<std::string InitRequest::*>(&row.target)) {
    request.*(*text) = std::move(value);
  } else if (const auto* optional = std::get_if<std::optional<std::string> InitRequest::*>(&row.target)) {
    request.*(*optional) = std::move(value);
  } else {
    const std::optional<int32_t> protocol = ProtocolOf(value);
    if (!protocol) return std::string(row.name) + " is 0, 1, 2 or 3, not '" + value + "'";
    request.*std::get<int32_t InitRequest::*>(row.target) = *protocol;
  }
  return "";
}

}  // namespace

std::span<const InitOptionRow> InitOptionRows() { return kInitOptions; }

std::string InitOptionLine(const InitOptionRow& row) { return std::string(row.name) + " " + std::string(row.value); }

std::string InitHelpText() {
  std::string text;
  for (const InitOptionRow& row : kInitOptions) {
    std::string line = InitOptionLine(row);
    line.resize(std::max(line.size() + 1, kHelpColumn - 2), ' ');
    std::string_view help = row.help;
    for (size_t end; (end = help.find('\n')) != std::string_view::npos; help.remove_prefix(end + 1)) {
      text += line + std::string(help.substr(0, end)) + "\n";
      line.assign(kHelpColumn - 2, ' ');
    }
    text += line + std::string(help) + "\n";
  }
  return text;
}

ParsedInit ParseInitWords(const std::vector<std::string>& words) {
  InitRequest request;
  std::vector<std::string_view> given;
  for (size_t i = 0; i < words.size(); ++i) {
    const InitOptionRow* taken = nullptr;
    for (const InitOptionRow& row : kInitOptions) {
      std::string error;
      std::optional<std::string> value = OptionValue(std::string(row.name), words, i, error);
      if (!error.empty()) return {std::nullopt, error};
      if (!value) continue;
      if (std::string wrong = Take(row, std::move(*value), request); !wrong.empty()) return {std::nullopt, wrong};
      taken = &row;
      break;
    }
    if (taken == nullptr) return {std::nullopt, "unknown option of init: " + words[i]};
    given.push_back(taken->name);
  }
  if (std::string error = RequestError(request, given); !error.empty()) return {std::nullopt, error};
  return {request, ""};
}

std::string NextSteps(const std::string& root, const InitRequest& request, const std::string& owner) {
  namespace fs = std::filesystem;
  const fs::path folder(root);
  const std::string name = folder.filename().string();
  std::string text = "Made the instance " + root + " for station " + request.station_no + ", owned by " + owner + ".\n";
  if (folder.parent_path() == kUnitFolder) {
    const std::string password = "/etc/veltra/" + name + ".password";
    const std::string unit = "veltra-stationd@" + name;
    return text + "Next, as root: the system password, then the unit and where to look:\n"
                  "  install -d -m 700 /etc/veltra\n"
                  "  (umask 077; systemd-ask-password \"System password:\" > " + password + ")\n"
                  "  systemctl enable --now " + unit + "\n"
                  "  systemctl status " + unit + "\n"
                  "  runuser -u " + owner + " -- veltra-stationd ctl status --root " + root + "\n"
                  "  journalctl -u " + unit + "\n";
  }
  return text + "The unit runs the instances of " + kUnitFolder + " only. Run this one as " + owner +
         ", with the system\npassword on the first line of FILE (mode 600), and look at it with ctl:\n"
         "  veltra-stationd --root " + root + " --check-config --password-file FILE\n"
         "  veltra-stationd --root " + root + " --password-file FILE\n"
         "  veltra-stationd ctl status --root " + root + "\n";
}

}  // namespace veltra
