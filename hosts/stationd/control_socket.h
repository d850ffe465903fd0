#pragma once
// The station's command socket: a Unix stream socket, mode 0600, that only a
// process of the station's own user may use. A client sends one request (the
// command's words separated by tabs, then a line end) and reads the answer
// until the station closes: a first line "ok" or "error", then the answer's
// text. The clients are served side by side on the "Control Thread", each
// with a few seconds to send its request and as many to take its answer, so
// that one that never speaks or never reads holds up nobody, nor the stop.
// The command itself is run by the station's loop, and the Control Thread
// waits for its answer: while one runs (milliseconds, at most the loop's
// patience) the others wait for it. A request that is too long or malformed
// is answered with an error, and one too slow to arrive is let go; neither
// reaches the station.

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/unix_socket.h"

namespace veltra {

inline constexpr size_t kMaxControlRequest = 4096;
// Clients served at once; more wait to be accepted.
inline constexpr size_t kMaxControlClients = 32;

struct ControlAnswer {
  bool ok = false;
  std::string text;  // UTF-8, lines ending in '\n'
};

// The words of a request line (without its line end); nothing when it holds
// a control character other than the tab, or no word.
std::optional<std::vector<std::string>> SplitControlRequest(std::string_view line);

class ControlServer {
 public:
  // Runs a command's words and gives its answer; called on the control thread.
  using Handler = std::function<ControlAnswer(const std::vector<std::string>&)>;

  explicit ControlServer(Handler handler);
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Binds the socket at path and starts the control thread; false (error says
  // why) when it cannot. A socket left by a station that is gone is replaced;
  // one that a running station answers on, or a file of another kind, is
  // not. Call before other threads exist: the socket is made under a umask.
  [[nodiscard]] bool Start(const std::string& path, std::string& error);
  // Ends the control thread and removes the socket file.
  void Stop();

 private:
  struct Client {
    UniqueFd fd;
    std::string request;  // the bytes of its line so far
    std::string answer;   // once the command has run: the whole answer
    size_t written = 0;   // of the answer
    std::chrono::steady_clock::time_point deadline;  // of the step under way
    bool done = false;
  };

  void Loop(int listener, int wake);
  static int MillisUntilFirstDeadline(const std::vector<Client>& clients);
  void AcceptClients(int listener, std::vector<Client>& clients);
  void Serve(Client& client);
  void ReadRequest(Client& client);
  void Answer(Client& client, const ControlAnswer& answer);
  static void WriteAnswer(Client& client);
  static ControlAnswer TooLong();

  Handler handler_;
  UnixSocketServer server_;  // last: its thread ends before the handler goes
};

// The client: sends the words and returns the answer; ok false with the reason
// when the station cannot be reached or does not answer. reached tells the
// two apart.
ControlAnswer SendControlRequest(const std::string& path, const std::vector<std::string>& words, bool& reached);

}  // namespace veltra
