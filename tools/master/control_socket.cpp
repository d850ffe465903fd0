#include "tools/master/control_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace veltra {
namespace {

constexpr size_t kMaxLine = 8192;
constexpr int kClientPatienceMs = 5000;
// A file command waits for the station's thread: the answer may take a while.
constexpr int kAnswerPatienceMs = 30000;

Result<sockaddr_un> UnixAddress(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof sa.sun_path) {
    return Failure{"the control socket path must be 1 to " +
                   std::to_string(sizeof sa.sun_path - 1) + " bytes: " + path};
  }
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  return sa;
}

UniqueFd ConnectUnix(const sockaddr_un& sa) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) fd.reset();
  return fd;
}

// Clears the way for a new socket at the address: a socket nobody answers on
// is removed; anything else stays and is an error.
Status ClearStaleSocket(const std::string& path, const sockaddr_un& sa) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Failure{"cannot open the control socket " + path + ": " + std::strerror(errno)};
  }
  if (!S_ISSOCK(st.st_mode)) return Failure{path + " exists and is not a socket"};
  if (ConnectUnix(sa)) return Failure{"another master answers on " + path};
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Failure{"cannot remove the stale control socket " + path + ": " + std::strerror(errno)};
  }
  return {};
}

[[nodiscard]] bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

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

MasterControlServer::~MasterControlServer() { Stop(); }

Status MasterControlServer::Start(const std::string& path) {
  const Result<sockaddr_un> sa = UnixAddress(path);
  if (!sa.ok()) return Failure{sa.reason()};
  if (Status cleared = ClearStaleSocket(path, *sa); !cleared.ok()) return cleared;
  listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  // The socket is created 0600 from the start: no moment in which another
  // user could connect. Called before any other thread creates files.
  const mode_t old_mask = ::umask(0177);
  const bool bound = listener_ && ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&*sa),
                                         sizeof *sa) == 0;
  ::umask(old_mask);
  if (!bound || !wake_ || ::listen(listener_.get(), 8) != 0) {
    return Failure{"cannot open the control socket " + path + ": " + std::strerror(errno)};
  }
  path_ = path;
  thread_ = std::thread([this] { Loop(); });
  return {};
}

void MasterControlServer::Stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  Wake();
  thread_.join();
  listener_.reset();
  ::unlink(path_.c_str());
}

void MasterControlServer::Wake() {
  const uint64_t one = 1;
  // Fails only when the counter is full, and a full counter already wakes.
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void MasterControlServer::Loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (stopping_) return;
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client) Serve(client.get());
  }
}

void MasterControlServer::Serve(int client) {
  std::string pending;
  while (!stopping_) {
    const std::optional<std::string> line = ReadLine(client, pending, kClientPatienceMs);
    if (!line) return;
    const std::string answer = RunControlLine(*line, control_);
    log_.Log("control: %s -> %s", Printable(*line).c_str(), answer.c_str());
    if (!WriteAll(client, answer + "\n")) return;
  }
}

Result<std::string> SendControlCommand(const std::string& path, const std::string& line) {
  const Result<sockaddr_un> sa = UnixAddress(path);
  if (!sa.ok()) return Failure{sa.reason()};
  const UniqueFd fd = ConnectUnix(*sa);
  if (!fd) return Failure{"cannot reach the master at " + path + ": " + std::strerror(errno)};
  std::string pending;
  std::optional<std::string> reply;
  if (WriteAll(fd.get(), line + "\n")) reply = ReadLine(fd.get(), pending, kAnswerPatienceMs);
  if (!reply) return Failure{"no answer from the master at " + path};
  return std::move(*reply);
}

}  // namespace veltra
