#pragma once
// The operator's commands of the headless station, as the window's buttons
// and list dialogs offer them: the status, the two file lists, the typed
// upload and the upload selection, and the old-file request. The words are
// checked on the control thread; the station is touched only on its loop
// thread, where every command runs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/stationd/control_socket.h"
#include "platform/event_loop.h"
#include "platform/station_display.h"
#include "station/station.h"

namespace veltra {

class StatusTexts;
struct ControlCommandRow;

struct ControlCommand {
  const ControlCommandRow* row = nullptr;
  std::vector<std::string> names;  // upload: the send-folder names; request-old: the one name
  uint32_t date = 0;               // request-old: yyyymmdd
  bool json = false;               // the answer as JSON
};

// The word a request begins with when its answer is wanted as JSON (ctl --json).
inline constexpr std::string_view kJsonRequestWord = "--json";

struct ParsedControlCommand {
  std::optional<ControlCommand> command;
  std::string error;  // when there is no command
};

using ControlRun = ControlAnswer (*)(const ControlCommand& command, Station& station, const StatusTexts& texts);

// One command of ctl: its verb and arguments as the operator types them, its
// line of the help, how its words are checked (control thread) and how it
// runs (loop thread), as text and, for those that have one, as JSON.
struct ControlCommandRow {
  std::string_view verb;
  std::string_view arguments;  // as the help shows them; empty: none
  std::string_view help;
  ParsedControlCommand (*parse)(const ControlCommandRow& row, const std::vector<std::string>& words);
  ControlRun run;
  ControlRun run_json;  // nullptr: no JSON answer
};

// Every command, in the order the help lists them.
std::span<const ControlCommandRow> ControlCommands();
// The verb with its arguments: "upload NAME...".
std::string ControlCommandLine(const ControlCommandRow& row);

// Checks the words: a known verb, the right number of arguments, names that
// are plain file names of the send folder, a real calendar date; after
// kJsonRequestWord, a command with a JSON answer.
ParsedControlCommand ParseControlCommand(const std::vector<std::string>& words);

// What the host shows, kept for the status command (loop thread).
class StatusTexts {
 public:
  virtual ~StatusTexts() = default;
  virtual std::string Text(DisplayText which) const = 0;
};

// Loop thread: runs a checked command against the station.
ControlAnswer RunControlCommand(const ControlCommand& command, Station& station, const StatusTexts& texts);

// Control thread: runs the words on the loop and waits for the answer. When
// the loop has gone or does not answer in time the answer says so; the
// command may still run later, and its answer is then dropped.
ControlAnswer RunOnLoop(EventLoop& loop, const std::vector<std::string>& words, Station& station,
                        const StatusTexts& texts, std::chrono::milliseconds patience);

// One line for each command: its verb and arguments, then its help.
std::string ControlHelpText();

}  // namespace veltra
