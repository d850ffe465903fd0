#include "hosts/stationd/control_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

namespace veltra {
namespace {

constexpr int kClientPatienceMs = 5000;
// A command waits for the station's loop; an upload's compression may take a while.
constexpr int kAnswerPatienceMs = 60000;
constexpr size_t kMaxAnswer = 16 * 1024 * 1024;

enum class ReadEnd { Line, TooLong, Silent };

// Reads one line within the limit; a client that pauses longer than the
// patience is let go.
ReadEnd ReadRequestLine(int fd, std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientPatienceMs);
  for (;;) {
    const size_t end = line.find('\n');
    if (end != std::string::npos) {
      line.resize(end);
      return end > kMaxControlRequest ? ReadEnd::TooLong : ReadEnd::Line;
    }
    if (line.size() > kMaxControlRequest) return ReadEnd::TooLong;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return ReadEnd::Silent;
    char buffer[1024];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return ReadEnd::Silent;
    line.append(buffer, static_cast<size_t>(n));
  }
}

bool IsOwner(int client) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

std::string Encode(const ControlAnswer& answer) { return (answer.ok ? "ok\n" : "error\n") + answer.text; }

}  // namespace

std::optional<std::vector<std::string>> SplitControlRequest(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : line) {
    if (c == '\t') {
      words.push_back(std::move(word));
      word.clear();
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return std::nullopt;
    } else {
      word.push_back(c);
    }
  }
  words.push_back(std::move(word));
  if (words.front().empty()) return std::nullopt;
  return words;
}

ControlServer::ControlServer(Handler handler) : handler_(std::move(handler)) {}

bool ControlServer::Start(const std::string& path, std::string& error) {
  return server_.Start(path, "station", "Control Thread", [this](int client) { Serve(client); }, error);
}

void ControlServer::Stop() { server_.Stop(); }

void ControlServer::Serve(int client) {
  ControlAnswer answer;
  std::string line;
  if (!IsOwner(client)) {
    answer.text = "only the station's own user may send commands\n";
  } else {
    switch (ReadRequestLine(client, line)) {
      case ReadEnd::Silent:
        return;
      case ReadEnd::TooLong:
        answer.text = "the command is longer than " + std::to_string(kMaxControlRequest) + " bytes\n";
        break;
      case ReadEnd::Line:
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (const auto words = SplitControlRequest(line)) {
          answer = handler_(*words);
        } else {
          answer.text = "malformed command\n";
        }
        break;
    }
  }
  // A client that has gone loses only its own answer.
  static_cast<void>(SendAll(client, Encode(answer)));
}

ControlAnswer SendControlRequest(const std::string& path, const std::vector<std::string>& words, bool& reached) {
  reached = false;
  std::string error;
  const std::optional<sockaddr_un> sa = UnixAddress(path, error);
  if (!sa) return {false, error + "\n"};
  std::string request;
  for (const std::string& word : words) {
    if (word.find_first_of("\t\r\n") != std::string::npos) return {false, "a word of the command holds a tab or a line end\n"};
    if (!request.empty()) request.push_back('\t');
    request += word;
  }
  request.push_back('\n');
  const UniqueFd fd = ConnectUnix(*sa);
  if (!fd) return {false, "cannot reach the station at " + path + ": " + std::strerror(errno) + "\n"};
  if (!SendAll(fd.get(), request)) return {false, "the station at " + path + " closed the connection\n"};
  std::string reply;
  for (;;) {
    pollfd pfd{fd.get(), POLLIN, 0};
    if (::poll(&pfd, 1, kAnswerPatienceMs) <= 0) return {false, "no answer from the station at " + path + "\n"};
    char buffer[4096];
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
    if (reply.size() > kMaxAnswer) break;
  }
  const size_t end = reply.find('\n');
  if (end == std::string::npos) return {false, "no answer from the station at " + path + "\n"};
  reached = true;
  return {reply.substr(0, end) == "ok", reply.substr(end + 1)};
}

}  // namespace veltra
