/*
 * Turns one line from the operator into one action on a StationControl and one answer line.
 * RunControlLine takes the first word, finds its row in kCommands, lets ParseArgs cut up the rest
 * as that row says, checks the station number if the row has required words, and then runs the
 * row's handler. Handlers read their arguments by fixed index without checking the count, so a
 * row's numbers and its handler have to change together. The arguments are views into the caller's
 * line and must not be kept after the call.
 */
#include "tools/master/control_commands.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "tools/master/master_log.h"
#include "tools/master/text_words.h"
#include "link/control_payloads.h"
#include "link/link_packets.h"
#include "transfer/file_dir_entry.h"
#include "transfer/upload_messages.h"
#include "tools/master/station_number.h"

namespace veltra {
namespace {

using Args = std::vector<std::string_view>;
using Handler = std::string (*)(StationControl&, const Args&);

// The three counts fix how many arguments the handler gets: words, plus up to optional_words, plus
// one if takes_text is set. So notice (1, true) gets exactly 2, and upload-window (6, false, 2)
// gets 6 to 8.
struct ControlCommand {
  std::string_view name;
  std::string_view usage;
  size_t words;     // the words that follow the name
  bool takes_text;  // then the rest of the line is one more argument
  Handler run;
  size_t optional_words = 0;  // words that may follow the required ones
};

// `done` is used for the Done outcome alone; the other outcomes have wordings of their own, so a
// caller that has ruled out Done may pass an empty string.
std::string Answer(StationControl::Outcome outcome, std::string_view station,
                   const std::string& done) {
  switch (outcome) {
    case StationControl::Outcome::Done:
      return "ok " + done;
    case StationControl::Outcome::NotConnected:
      return "error station " + std::string(station) + " is not connected";
    case StationControl::Outcome::QueueFull:
      return "error the send queue of station " + std::string(station) + " is full, try again";
  }
  // Reached only by a value outside the enum. As the switch has no default, a compiler can warn
  // when a new outcome lacks its case.
  return "error";
}

// The packet is built before the station is looked up, so a text that cannot be sent is reported
// even when the station is not connected.
std::string SendNotice(StationControl& control, const Args& args, bool message_box) {
  const std::optional<PlainPacket> packet = NoticePacket(args[1], message_box);
  if (!packet) return "error the text has no GBK form or does not fit one packet";
  return Answer(control.SendToStation(args[0], *packet), args[0],
                "notice sent to " + std::string(args[0]));
}

std::string Notice(StationControl& control, const Args& args) {
  return SendNotice(control, args, false);
}

std::string NoticeBox(StationControl& control, const Args& args) {
  return SendNotice(control, args, true);
}

std::string Quit(StationControl& control, const Args& args) {
  return Answer(control.QuitStation(args[0]), args[0], "quit sent to " + std::string(args[0]));
}

std::string Drop(StationControl& control, const Args& args) {
  return Answer(control.DropStation(args[0]), args[0], std::string(args[0]) + " dropped");
}

// The value is read into 64 bits and then held against the 32-bit range: 2147483647 passes,
// 2147483648 does not. The test of `end` refuses trailing characters as in "12x"; an empty text
// already fails in from_chars. Negative numbers are accepted.
std::optional<int32_t> ParseSeconds(std::string_view text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

std::string Time(StationControl& control, const Args& args) {
  const std::optional<int32_t> seconds = ParseSeconds(args[1]);
  if (!seconds) return "error SECONDS must be a whole number of seconds since 1970 within 32 bits";
  return Answer(control.SendToStation(args[0], TimePacket(*seconds)), args[0],
                "time " + std::to_string(*seconds) + " sent to " + std::string(args[0]));
}

std::string List(StationControl& control, const Args&) {
  std::string answer = "ok";
  for (const std::string& station : control.ConnectedStations()) answer += " " + station;
  return answer;
}

// When the command was run, the answer is passed on as it is, with no "ok " put before it: the
// implementation has to word the whole line, its "ok" or "error" included.
std::string RunOnFiles(StationControl& control, std::string_view station, FileCommand command) {
  StationControl::FileAnswer done = control.RunFileCommand(station, command);
  if (done.outcome == StationControl::Outcome::Done) return std::move(done.answer);
  return Answer(done.outcome, station, "");
}

std::string CorruptNext(StationControl& control, const Args& args) {
  return RunOnFiles(control, args[0], {FileCommand::Kind::CorruptNext});
}

std::string DropAfter(StationControl& control, const Args& args) {
  uint64_t bytes = 0;
  // from_chars takes no minus sign for an unsigned type, so "-5" fails here like any other text
  // that is not a number.
  const auto [end, ec] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), bytes);
  if (ec != std::errc() || end != args[1].data() + args[1].size() || bytes == 0) {
    return "error BYTES must be a whole number of bytes, at least 1";
  }
  return RunOnFiles(control, args[0], {FileCommand::Kind::DropAfter, bytes});
}

std::string UploadStop(StationControl& control, const Args& args) {
  return RunOnFiles(control, args[0], {FileCommand::Kind::UploadStop});
}

std::string RequestLog(StationControl& control, const Args& args) {
  return RunOnFiles(control, args[0], {FileCommand::Kind::RequestLog});
}

std::string RequestIni(StationControl& control, const Args& args) {
  return RunOnFiles(control, args[0], {FileCommand::Kind::RequestIni});
}

std::string StopReading(StationControl& control, const Args& args) {
  return RunOnFiles(control, args[0], {FileCommand::Kind::StopReading});
}

std::string Push(StationControl& control, const Args& args) {
  // ParseArgs adds the text argument even when nothing follows the station, so a missing name
  // arrives as an empty string and has to be caught here. Being text, a name may contain blanks.
  if (args[1].empty()) return "error usage: push STATION NAME";
  return RunOnFiles(control, args[0], {FileCommand::Kind::Push, 0, std::string(args[1])});
}

std::string UploadLimit(StationControl& control, const Args& args) {
  const std::optional<PlainPacket> packet = UploadLimitPacket(args[1], args[2]);
  if (!packet) return "error NAME must be at most 23 bytes";
  return Answer(control.SendToStation(args[0], *packet), args[0],
                "upload limit " + std::string(args[1]) + "=" + std::string(args[2]) + " sent to " +
                    std::string(args[0]));
}

// Checks the form and the 16-bit range, not whether the number is a time on the clock. "930" gives
// 930; "9:30" stops at the colon and "40000" overflows int16_t, so both give nothing.
std::optional<int16_t> ParseTimeOfDay(std::string_view text) {
  int16_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string UploadWindow(StationControl& control, const Args& args) {
  std::array<int16_t, 6> times{};
  // The times start at args[2], after the station and the name. With 6 to 8 arguments, i - 2 runs
  // from 0 to at most 5, the last place of the array; optional times left out stay 0. More
  // optional words in the table row would need a larger array.
  for (size_t i = 2; i < args.size(); ++i) {
    const std::optional<int16_t> time = ParseTimeOfDay(args[i]);
    if (!time) return "error times are hours * 100 + minutes (930 is 9:30), 16-bit numbers";
    times[i - 2] = *time;
  }
  const std::optional<PlainPacket> packet = UploadWindowPacket(args[1], times);
  if (!packet) return "error NAME has no GBK form or is longer than 63 bytes in GBK";
  return Answer(control.SendToStation(args[0], *packet), args[0],
                "upload window of " + std::string(args[1]) + " sent to " + std::string(args[0]));
}

// Declared ahead because the table names Help and Help walks the table.
std::string Help(StationControl&, const Args&);

constexpr ControlCommand kCommands[] = {
    {"notice", "notice STATION TEXT", 1, true, Notice},
    {"notice-box", "notice-box STATION TEXT", 1, true, NoticeBox},
    {"quit", "quit STATION", 1, false, Quit},
    {"drop", "drop STATION", 1, false, Drop},
    {"time", "time STATION SECONDS", 2, false, Time},
    {"corrupt-next", "corrupt-next STATION", 1, false, CorruptNext},
    {"drop-after", "drop-after STATION BYTES", 2, false, DropAfter},
    {"upload-limit", "upload-limit STATION NAME VALUE", 3, false, UploadLimit},
    {"upload-window",
     "upload-window STATION NAME MORNING_START MORNING_END AFTERNOON_START AFTERNOON_END "
     "[EXTRA1 [EXTRA2]]",
     6, false, UploadWindow, 2},
    {"upload-stop", "upload-stop STATION", 1, false, UploadStop},
    {"request-log", "request-log STATION", 1, false, RequestLog},
    {"request-ini", "request-ini STATION", 1, false, RequestIni},
    {"stop-reading", "stop-reading STATION", 1, false, StopReading},
    {"push", "push STATION NAME", 1, true, Push},
    {"list", "list", 0, false, List},
    {"help", "help", 0, false, Help},
};

std::string Help(StationControl&, const Args&) {
  std::string answer = "ok commands:";
  for (const ControlCommand& command : kCommands) {
    // Comparing addresses picks out the first row, which gets a blank instead of a separator.
    answer += (&command == kCommands ? " " : " | ") + std::string(command.usage);
  }
  return answer;
}


const ControlCommand* FindCommand(std::string_view name) {
  for (const ControlCommand& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// The command's arguments, or nothing when the line does not fit its usage.
std::optional<Args> ParseArgs(const ControlCommand& command, std::string_view rest) {
  // For "notice STATION two  words" the loop takes STATION, one blank is cut off, and the text is
  // "two  words" with its inner blanks kept. NextWord moves `rest` forward, so each step goes on
  // where the last one stopped.
  Args args;
  for (size_t i = 0; i < command.words; ++i) {
    const std::string_view word = NextWord(rest);
    if (word.empty()) return std::nullopt;
    args.push_back(word);
  }
  for (size_t i = 0; i < command.optional_words; ++i) {
    const std::string_view word = NextWord(rest);
    // A missing optional word is no error; what is left of the line is then blank and passes the
    // test for surplus words below.
    if (word.empty()) break;
    args.push_back(word);
  }
  if (command.takes_text) {
    // The text starts after the one blank that ends the last word.
    if (!rest.empty()) rest.remove_prefix(1);
    args.push_back(rest);
  } else if (!SkipBlanks(rest).empty()) {
    // Surplus words refuse the whole line, so "quit STATION more" shows the usage and quits
    // nothing.
    return std::nullopt;
  }
  return args;
}

}  // namespace

std::string RunControlLine(std::string_view line, StationControl& control) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::string_view rest = line;
  const std::string_view name = NextWord(rest);
  if (name.empty()) return "error empty command (try help)";
  const ControlCommand* command = FindCommand(name);
  if (command == nullptr) return "error unknown command " + Printable(name) + " (try help)";
  const std::optional<Args> args = ParseArgs(*command, rest);
  if (!args) return "error usage: " + std::string(command->usage);
  // Every command that names a station names it first.
  if (command->words > 0 && !IsValidStationNumber((*args)[0])) {
    return "error not a station number: " + Printable((*args)[0]);
  }
  return command->run(control, *args);
}

// Lists the same rows as Help, but one to a line, which the one-line answer of a command could not
// do.
std::string ControlCommandsHelp() {
  std::string text;
  for (const ControlCommand& command : kCommands) text += "  " + std::string(command.usage) + "\n";
  return text;
}

}  // namespace veltra
