#include "tools/master/master_options.h"

#include <charconv>
#include <functional>
#include <map>
#include <optional>

#include "tools/master/control_commands.h"

namespace veltra {
namespace {

// The whole text must be a decimal number within low to high, both included. from_chars skips no
// spaces and takes no plus sign, and the end check refuses leftovers: with 1 to 3600, "3600"
// passes, while "3601", "10s" and "" give nothing. A number too large for T is reported through ec
// and does not wrap.
template <typename T>
std::optional<T> ParseNumber(const std::string& text, T low, T high) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// An option's handler: given its value (empty for a flag), false with a
// message when the value is wrong.
struct OptionSpec {
  // Decides whether ApplyOptions takes the following argument as the value, or refuses one given
  // with "=".
  bool takes_value;
  std::function<bool(const std::string&, std::string&)> apply;
};

using OptionTable = std::map<std::string, OptionSpec, std::less<>>;

// The handler keeps a reference, so the target must outlive the table. An option given twice keeps
// the last value. An empty value is accepted here; Require refuses it later for the options that
// need one.
OptionSpec Text(std::string& into) {
  return {true, [&into](const std::string& value, std::string&) {
            into = value;
            return true;
          }};
}

// Can only switch on: repeating the option changes nothing, and no argument switches it off again.
OptionSpec Flag(bool& into) {
  return {false, [&into](const std::string&, std::string&) {
            into = true;
            return true;
          }};
}

// Applies "--name VALUE", "--name=VALUE" and "--name" options; false with
// the message in error at the first one that is wrong.
bool ApplyOptions(const std::vector<std::string>& args, size_t first, const OptionTable& table,
                  bool& help, std::string& error) {
  for (size_t i = first; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    // Only the first "=" splits, so "--root=/a=b" gives "/a=b". Words that do not start with "--"
    // stay whole.
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "--help" || name == "-h") {
      // The walk goes on after help is seen, so a wrong option later in the line is still an
      // error.
      help = true;
      continue;
    }
    const auto it = table.find(name);
    if (it == table.end()) {
      error = "unknown option: " + name;
      return false;
    }
    // "--name=" counts as a value, an empty one, and does not take the next argument.
    if (it->second.takes_value && !value) {
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, which lets "--newest-version -1" work;
      // advancing i keeps it from being read as an option itself.
      value = args[++i];
    } else if (!it->second.takes_value && value) {
      error = name + " takes no value";
      return false;
    }
    std::string message;
    // Handlers may fill in the message even when they succeed; it is used only when they return
    // false.
    if (!it->second.apply(value.value_or(""), message)) {
      error = name + ": " + message;
      return false;
    }
  }
  return true;
}

// Empty stands for missing, so "--root=" is reported just like no --root at all. Callers chain
// these with ||, so the first missing option is the one named.
bool Require(const std::string& value, const char* option, std::string& error) {
  if (!value.empty()) return true;
  error = std::string(option) + " is required";
  return false;
}

// The options of the result keep their defaults. For Help this drops whatever had been parsed
// before.
ParsedCommandLine Parsed(MasterAction action) {
  ParsedCommandLine parsed;
  parsed.ok = true;
  parsed.action = action;
  return parsed;
}

// ok stays false. The action is left at its default, so callers must look at ok before it.
ParsedCommandLine Failed(std::string error) {
  ParsedCommandLine parsed;
  parsed.error = std::move(error);
  return parsed;
}

ParsedCommandLine ParseServe(const std::vector<std::string>& args) {
  ParsedCommandLine parsed = Parsed(MasterAction::Serve);
  ServeOptions& o = parsed.serve;
  std::string listen;
  OptionTable table = {
      {"--root", Text(o.root)},
      {"--listen", Text(listen)},
      {"--cert", Text(o.cert_file)},
      {"--key", Text(o.key_file)},
      {"--client-ca", Text(o.client_ca_file)},
      {"--logo", Flag(o.logo)},
      {"--no-empty-chunk", Flag(o.no_empty_chunk)},
      {"--cipher-table", Text(o.cipher_table_file)},
      {"--control", Text(o.control_path)},
      {"--log-file", Text(o.log_file)},
      {"--newest-version",
       {true,
        [&o](const std::string& v, std::string& message) {
          const auto n = ParseNumber<int32_t>(v, INT32_MIN, INT32_MAX);
          if (n) o.newest_version = *n;
          message = "not a 32-bit version number: " + v;
          return n.has_value();
        }}},
      {"--idle-seconds",
       {true,
        [&o](const std::string& v, std::string& message) {
          const auto n = ParseNumber<uint32_t>(v, 1, 3600);
          if (n) o.idle_seconds = *n;
          message = "must be 1 to 3600 seconds, not " + v;
          return n.has_value();
        }}},
      {"--data-flags",
       {true,
        [&o](const std::string& v, std::string& message) {
          const auto flags = ParseDataFlags(v);
          if (flags) o.data_flags = *flags;
          message = "a list of compress, encrypt and checksum, or none, not " + v;
          return flags.has_value();
        }}},
      {"--rate",
       {true,
        [&o](const std::string& v, std::string& message) {
          const auto n = ParseNumber<uint32_t>(v, 1, UINT32_MAX);
          if (n) o.rate = *n;
          message = "must be a number of bytes per second, at least 1, not " + v;
          return n.has_value();
        }}},
      {"--drop-after-bytes",
       {true,
        [&o](const std::string& v, std::string& message) {
          const auto n = ParseNumber<uint64_t>(v, 1, UINT64_MAX);
          if (n) o.drop_after_bytes = *n;
          message = "must be a number of bytes, at least 1, not " + v;
          return n.has_value();
        }}},
      {"--tls-max",
       {true,
        [&o](const std::string& v, std::string& message) {
          o.tls_max = v;
          message = "must be 1.2 or 1.3, not " + v;
          return v == "1.2" || v == "1.3";
        }}},
  };
  bool help = false;
  if (!ApplyOptions(args, 0, table, help, parsed.error)) return Failed(parsed.error);
  if (help) return Parsed(MasterAction::Help);
  std::string error;
  if (!Require(o.root, "--root", error) || !Require(listen, "--listen", error) ||
      !Require(o.cert_file, "--cert", error) || !Require(o.key_file, "--key", error)) {
    return Failed(error);
  }
  const std::optional<ListenAddress> address = ParseListenAddress(listen);
  if (!address) return Failed("--listen: not an IPv4 ADDR[:PORT]: " + listen);
  o.listen = *address;
  return parsed;
}

// The station's number is only checked for being present; its form is not looked at here.
ParsedCommandLine ParseAddStation(const std::vector<std::string>& args) {
  ParsedCommandLine parsed = Parsed(MasterAction::AddStation);
  AddStationOptions& o = parsed.add_station;
  OptionTable table = {
      {"--root", Text(o.root)},
      {"--station", Text(o.station)},
      {"--password-file", Text(o.password_file)},
      {"--iterations",
       {true,
        [&o](const std::string& v, std::string& message) {
          const auto n = ParseNumber<uint32_t>(v, kMinPbkdf2Iterations, kMaxPbkdf2Iterations);
          if (n) o.iterations = *n;
          message = "must be " + std::to_string(kMinPbkdf2Iterations) + " to " +
                    std::to_string(kMaxPbkdf2Iterations) + ", not " + v;
          return n.has_value();
        }}},
  };
  bool help = false;
  // Starts at 1 because args[0] is the word add-station itself.
  if (!ApplyOptions(args, 1, table, help, parsed.error)) return Failed(parsed.error);
  if (help) return Parsed(MasterAction::Help);
  std::string error;
  if (!Require(o.root, "--root", error) || !Require(o.station, "--station", error) ||
      !Require(o.password_file, "--password-file", error)) {
    return Failed(error);
  }
  return parsed;
}

// The least is three words: control, the path and one command word. No options are read, so a word
// starting with "--" is passed on as part of the command.
ParsedCommandLine ParseControl(const std::vector<std::string>& args) {
  if (args.size() < 3) return Failed("usage: veltra-master control PATH COMMAND...");
  ParsedCommandLine parsed = Parsed(MasterAction::Control);
  parsed.control.path = args[1];
  for (size_t i = 2; i < args.size(); ++i) {
    // The socket takes one command per line, so a line end inside a word would cut the command in
    // two.
    if (args[i].find_first_of("\r\n") != std::string::npos) {
      return Failed("a command is one line: no line ends in its words");
    }
    // Words are joined by one space: "a" and "b" become "a b", which is also what a single quoted
    // "a b" gives. No space goes before the first word.
    if (i > 2) parsed.control.line += ' ';
    parsed.control.line += args[i];
  }
  return parsed;
}

}  // namespace

// Takes one word per round. For "compress,checksum" the first round sets PF_COMPRESS and cuts the
// text to "checksum"; the second finds no comma, sets PF_CHECKSUM and stops. Repeated words are
// harmless, since the bits are combined with or. An empty word, as in ",encrypt", is refused, and
// so is "none" inside a list.
std::optional<PacketFlags> ParseDataFlags(std::string_view text) {
  if (text == "none") return PacketFlags{};
  PacketFlags flags;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view word = text.substr(0, comma);
    if (word == "compress") {
      flags |= PF_COMPRESS;
    } else if (word == "encrypt") {
      flags |= PF_ENCRYPT;
    } else if (word == "checksum") {
      flags |= PF_CHECKSUM;
    } else {
      return std::nullopt;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    if (text.empty()) return std::nullopt;  // a trailing comma
  }
  // Only an empty text gets here without a flag, as each round sets one or returns. Having no
  // flags must be asked for with "none".
  if (!flags.Any()) return std::nullopt;
  return flags;
}

// "--version" counts only when it stands alone; beside other arguments it reaches ParseServe,
// which does not know it. No arguments at all also go there and fail for lack of --root.
ParsedCommandLine ParseMasterCommandLine(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "--version") return Parsed(MasterAction::Version);
  if (!args.empty() && args[0] == "add-station") return ParseAddStation(args);
  if (!args.empty() && args[0] == "control") return ParseControl(args);
  return ParseServe(args);
}

std::string MasterUsage() {
  return "usage: veltra-master --root DIR --listen ADDR[:PORT] --cert FILE --key FILE\n"
         "                     [--client-ca FILE] [--newest-version N] [--logo]\n"
         "                     [--idle-seconds N] [--cipher-table FILE] [--control PATH]\n"
         "                     [--tls-max 1.2|1.3] [--log-file FILE]\n"
         "                     [--data-flags LIST] [--rate BYTES_PER_SECOND]\n"
         "                     [--drop-after-bytes N] [--no-empty-chunk]\n"
         "       veltra-master add-station --root DIR --station NO --password-file FILE\n"
         "                     [--iterations N]\n"
         "       veltra-master control PATH COMMAND...\n"
         "\n"
         "A reference master station for demos, tests and the lab: it takes the\n"
         "stations' TLS connections, checks their sign-on and answers it, lists and\n"
         "serves the files of DIR/stations/<NO>/outbox and takes uploads into inbox.\n"
         "\n"
         "  --root DIR            the master's folder: DIR/stations/<NO>/password per station\n"
         "  --listen ADDR[:PORT]  IPv4 address to listen on; port 7011 by default\n"
         "  --cert FILE           server certificate (PEM, intermediates after it)\n"
         "  --key FILE            its private key (PEM)\n"
         "  --client-ca FILE      require a client certificate signed by a CA of FILE (PEM)\n"
         "  --newest-version N    the newest client version announced (default 20070816)\n"
         "  --logo                set the logo bit in the sign-on answer\n"
         "  --idle-seconds N      send PKT_IDLE after N seconds without sending (default 10)\n"
         "  --cipher-table FILE   the packet cipher table (26 hex words); default: built in\n"
         "  --control PATH        Unix socket (mode 0600) taking one command per line\n"
         "  --tls-max 1.2|1.3     the highest TLS version offered (lowest is always 1.2)\n"
         "  --log-file FILE       append the log to FILE as well as standard output\n"
         "  --data-flags LIST     flags of file data packets: compress,encrypt,checksum in\n"
         "                        any combination, or none (default checksum)\n"
         "  --rate N              send file data at N bytes per second (default: full speed)\n"
         "  --drop-after-bytes N  end each connection, without close_notify, after N bytes\n"
         "                        of file data (to test resuming)\n"
         "  --no-empty-chunk      answer a request from a file's end (an empty file, a\n"
         "                        whole copy) with PKT_FILE_BEGIN alone, no empty last chunk\n"
         "\n"
         "add-station registers a station, or gives it a new password: the first line\n"
         "of the password file is stored as a salted PBKDF2-HMAC-SHA256 hash (mode 0600);\n"
         "--iterations sets the hash's count (default 600000).\n"
         "\n"
         "control sends one command to a running master's control socket and prints the\n"
         "answer; exit status 0 for \"ok ...\", 1 for \"error ...\". Commands:\n" +
         ControlCommandsHelp() +
         "\n"
         "SIGINT and SIGTERM stop the master cleanly (exit 0). Exit status 1: it could\n"
         "not start; 2: the command line is wrong.\n";
}

}  // namespace veltra
