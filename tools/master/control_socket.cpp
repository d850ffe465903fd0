/*
 * Carries command lines and their answers over a Unix stream socket, for both ends of it. Serve
 * reads a client's lines one after another, runs each through RunControlLine and sends the answer,
 * until the client closes or pauses too long, a send fails or the server stops. SendControlCommand
 * connects, sends one line and waits for one answer.
 */
#include "tools/master/control_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace veltra {
namespace {

// Tested between two receives and only while no line end has come, so the buffer can grow past it
// by one receive of up to 1024 bytes.
constexpr size_t kMaxLine = 8192;
// Counted anew for each wait, not for the whole line: a client that keeps sending pieces is not
// cut off by it.
constexpr int kClientPatienceMs = 5000;
// A file command waits for the station's thread: the answer may take a while.
constexpr int kAnswerPatienceMs = 30000;

// Reads until a line end, the limit or a pause longer than the patience.
[[nodiscard]] std::optional<std::string> ReadLine(int fd, std::string& pending, int patience_ms) {
  for (;;) {
    const size_t end = pending.find('\n');
    if (end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return line;
    }
    if (pending.size() > kMaxLine) return std::nullopt;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, patience_ms) <= 0) return std::nullopt;
    char buffer[1024];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    pending.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

MasterControlServer::MasterControlServer(StationControl& control, MasterLog& log)
    : control_(control), log_(log) {}

Status MasterControlServer::Start(const std::string& path) {
  std::string error;
  if (!server_.Start(path, "master", "Control Thread", server_.OneAtATime([this](int client) { Serve(client); }),
                     error)) {
    return Failure{error};
  }
  return {};
}

void MasterControlServer::Stop() { server_.Stop(); }

void MasterControlServer::Serve(int client) {
  // Kept across the loop: bytes received after a line end belong to the next command and would be
  // lost with a fresh buffer for each line.
  std::string pending;
  while (!server_.stopping()) {
    const std::optional<std::string> line = ReadLine(client, pending, kClientPatienceMs);
    if (!line) return;
    const std::string answer = RunControlLine(*line, control_);
    log_.Log("control: %s -> %s", Printable(*line).c_str(), answer.c_str());
    if (!SendAll(client, answer + "\n")) return;
  }
}

Result<std::string> SendControlCommand(const std::string& path, const std::string& line) {
  std::string error;
  const std::optional<sockaddr_un> sa = UnixAddress(path, error);
  if (!sa) return Failure{error};
  const UniqueFd fd = ConnectUnix(*sa);
  if (!fd) return Failure{"cannot reach the master at " + path + ": " + std::strerror(errno)};
  std::string pending;
  std::optional<std::string> reply;
  if (SendAll(fd.get(), line + "\n")) reply = ReadLine(fd.get(), pending, kAnswerPatienceMs);
  if (!reply) return Failure{"no answer from the master at " + path};
  return std::move(*reply);
}

}  // namespace veltra
