#include "hosts/stationd/control_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

namespace veltra {
namespace {

// How long a client may take to send its request, and again to take its
// answer.
constexpr int kClientPatienceMs = 5000;
// A command waits for the station's loop; an upload's compression may take a while.
constexpr int kAnswerPatienceMs = 60000;
// The client stops reading once the reply passes this size, which bounds its memory.
constexpr size_t kMaxAnswer = 16 * 1024 * 1024;

// The kernel records the peer's user at connect time. Root is refused as well, unless the station
// itself runs as root.
bool IsOwner(int client) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

std::string Encode(const ControlAnswer& answer) { return (answer.ok ? "ok\n" : "error\n") + answer.text; }

}  // namespace

// A tab ends a word even when nothing precedes it, so "a\t\tb" gives "a", "" and "b"; just the
// first word must be non-empty. The unsigned cast keeps UTF-8 bytes from 0x80 up out of the
// control range where char is signed.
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
  return server_.Start(path, "station", "Control Thread", [this](int listener, int wake) { Loop(listener, wake); },
                       error, static_cast<int>(kMaxControlClients));
}

void ControlServer::Stop() { server_.Stop(); }

// One poll for every client at once: a client is read while its line is
// incomplete and written while its answer is not all out, each within its
// patience, and none waits for another's reading or writing (only for a
// command the loop is running). A stop wakes the poll whatever the clients
// do.
void ControlServer::Loop(int listener, int wake) {
  std::vector<Client> clients;
  std::vector<pollfd> fds;
  while (!server_.stopping()) {
    fds.clear();
    fds.push_back({wake, POLLIN, 0});
    // Beyond kMaxControlClients at once the rest wait in the listen queue.
    fds.push_back({clients.size() < kMaxControlClients ? listener : -1, POLLIN, 0});
    for (const Client& client : clients) {
      fds.push_back({client.fd.get(), static_cast<short>(client.answer.empty() ? POLLIN : POLLOUT), 0});
    }
    if (::poll(fds.data(), fds.size(), MillisUntilFirstDeadline(clients)) < 0 && errno != EINTR) return;
    if (server_.stopping()) return;
    for (size_t i = 0; i < clients.size(); ++i) {
      if (fds[i + 2].revents != 0) Serve(clients[i]);
    }
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(clients, [now](const Client& client) { return client.done || now >= client.deadline; });
    if ((fds[1].revents & POLLIN) != 0) AcceptClients(listener, clients);
  }
}

int ControlServer::MillisUntilFirstDeadline(const std::vector<Client>& clients) {
  if (clients.empty()) return -1;
  const auto now = std::chrono::steady_clock::now();
  auto first = clients.front().deadline;
  for (const Client& client : clients) first = std::min(first, client.deadline);
  if (first <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(first - now).count());
}

void ControlServer::AcceptClients(int listener, std::vector<Client>& clients) {
  while (clients.size() < kMaxControlClients) {
    UniqueFd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) return;
    Client client;
    client.fd = std::move(fd);
    client.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientPatienceMs);
    if (!IsOwner(client.fd.get())) Answer(client, {false, "only the station's own user may send commands\n"});
    clients.push_back(std::move(client));
  }
}

void ControlServer::Serve(Client& client) {
  if (client.answer.empty()) {
    ReadRequest(client);
  } else {
    WriteAnswer(client);
  }
}

// What has come of the request line so far; once it is whole (or too long)
// the command runs and its answer is written.
void ControlServer::ReadRequest(Client& client) {
  char buffer[1024];
  const ssize_t n = ::recv(client.fd.get(), buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    client.done = true;  // gone before its line was whole
    return;
  }
  client.request.append(buffer, static_cast<size_t>(n));
  const size_t end = client.request.find('\n');
  if (end == std::string::npos) {
    if (client.request.size() > kMaxControlRequest) Answer(client, TooLong());
    return;
  }
  if (end > kMaxControlRequest) {
    Answer(client, TooLong());
    return;
  }
  std::string line = client.request.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::optional<std::vector<std::string>> words = SplitControlRequest(line);
  Answer(client, words ? handler_(*words) : ControlAnswer{false, "malformed command\n"});
}

ControlAnswer ControlServer::TooLong() {
  return {false, "the command is longer than " + std::to_string(kMaxControlRequest) + " bytes\n"};
}

// The answer goes out as the client takes it, within its own patience: a
// client that never reads loses only its own answer.
void ControlServer::Answer(Client& client, const ControlAnswer& answer) {
  client.answer = Encode(answer);
  client.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientPatienceMs);
  WriteAnswer(client);
}

void ControlServer::WriteAnswer(Client& client) {
  while (client.written < client.answer.size()) {
    const ssize_t n = ::send(client.fd.get(), client.answer.data() + client.written,
                             client.answer.size() - client.written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) break;  // gone
    client.written += static_cast<size_t>(n);
  }
  client.done = true;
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
