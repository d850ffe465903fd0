#pragma once
// "veltra-stationd init": the words that describe a new instance (the
// station number, its servers, the CA file, the owner), checked as the
// station will read them, the help's lines for them, and what the operator
// does next once the instance is laid out.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veltra {

struct InitRequest {
  std::string station_no;
  std::string ground_address;
  std::optional<std::string> satellite_address;
  int32_t protocol = 1;
  std::string ca_file;
  // The instance's owner; none: veltra when run as root, otherwise the user
  // who runs init.
  std::optional<std::string> user;
};

struct ParsedInit {
  std::optional<InitRequest> request;
  std::string error;  // when there is no request
};

// The member an option of init sets; a number is the line (--protocol).
using InitTarget = std::variant<std::string InitRequest::*, std::optional<std::string> InitRequest::*,
                                int32_t InitRequest::*>;

// One option of init, as the help and veltra-stationd(8) show it.
struct InitOptionRow {
  std::string_view name;   // "--station"
  std::string_view value;  // "NO"
  std::string_view help;
  InitTarget target;
  bool required;
};

std::span<const InitOptionRow> InitOptionRows();
// "--station NO".
std::string InitOptionLine(const InitOptionRow& row);
// One line for each option, for --help.
std::string InitHelpText();

[[nodiscard]] ParsedInit ParseInitWords(const std::vector<std::string>& words);

// The user an instance is given to when init names none and runs as root:
// the one the unit runs its stations as.
inline constexpr const char* kServiceUser = "veltra";

// What to do once the instance at root is laid out for owner: the password,
// the unit and where to look, or, for a folder the unit does not run, how
// to start the station by hand.
std::string NextSteps(const std::string& root, const InitRequest& request, const std::string& owner);

}  // namespace veltra
