#pragma once
// The operator's commands to a running master, one line each, answered with
// one line that starts "ok" or "error". Each command is one row of a table
// (name, usage, arguments, handler), so a new command is one more row and one
// more handler.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/master/file_commands.h"

namespace veltra {

// What the commands act on: the connected stations. The master server
// implements it; tests fake it.
class StationControl {
 public:
  enum class [[nodiscard]] Outcome { Done, NotConnected, QueueFull };
  // A file command's outcome and, when Done, its answer line.
  struct [[nodiscard]] FileAnswer {
    Outcome outcome = Outcome::NotConnected;
    std::string answer;
  };

  virtual ~StationControl() = default;
  // Sends a plain packet (header with Type and Flags, then the payload).
  virtual Outcome SendToStation(std::string_view station, std::span<const uint8_t> plain) = 0;
  // PKT_QUIT, then the connection is closed.
  virtual Outcome QuitStation(std::string_view station) = 0;
  // The connection is closed without a word.
  virtual Outcome DropStation(std::string_view station) = 0;
  // The numbers of the signed-on stations, sorted.
  virtual std::vector<std::string> ConnectedStations() = 0;
  // Runs a command on the station's file work.
  virtual FileAnswer RunFileCommand(std::string_view station, const FileCommand& command) = 0;
};

// Runs one command line (without its line end) and returns the answer line.
std::string RunControlLine(std::string_view line, StationControl& control);

// The usage of every command, one per line.
std::string ControlCommandsHelp();

}  // namespace veltra
