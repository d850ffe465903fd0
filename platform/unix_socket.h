#pragma once
// The Unix stream sockets of the operators' commands, the station's and the
// master's: the address, a connection, a listener made 0600 from the start
// (a socket left by a program that is gone is replaced, anything else is
// not), whole sends, and the thread that serves the clients until a stop.

#include <sys/un.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/unique_fd.h"

namespace veltra {

// Nothing (error says why) for a path that does not fit an address.
std::optional<sockaddr_un> UnixAddress(const std::string& path, std::string& error);
// Not connected (errno says why) when nobody answers.
UniqueFd ConnectUnix(const sockaddr_un& sa);
// Listens at path, mode 0600 from the start, so that no other user can ever
// connect; the socket is made under a umask, so call it before other threads
// create files. peer names the program that may answer there already, for
// the error ("another station answers on PATH"). backlog: the connections
// that may wait to be accepted.
UniqueFd ListenUnix(const std::string& path, std::string_view peer, std::string& error, int backlog = 8);
// Sends every byte, without SIGPIPE; false when the peer has gone.
[[nodiscard]] bool SendAll(int fd, std::string_view bytes);

// A listening socket and the thread that serves its clients, which ends when
// Stop wakes it.
class UnixSocketServer {
 public:
  // The thread's work until stopping(): listener is the listening socket
  // (non-blocking), wake becomes readable when Stop begins.
  using Loop = std::function<void(int listener, int wake)>;
  // Serves one client; the client closes after it.
  using Serve = std::function<void(int client)>;

  UnixSocketServer() = default;
  ~UnixSocketServer() { Stop(); }
  UnixSocketServer(const UnixSocketServer&) = delete;
  UnixSocketServer& operator=(const UnixSocketServer&) = delete;

  // Listens at path (as ListenUnix) and starts the thread, named thread_name;
  // false (error says why) when it cannot.
  [[nodiscard]] bool Start(const std::string& path, std::string_view peer, const char* thread_name, Loop loop,
                           std::string& error, int backlog = 8);
  // Ends the thread and removes the socket file.
  void Stop();
  // True once Stop has begun.
  bool stopping() const { return stopping_; }

  // The loop that serves one client after another, each whole.
  Loop OneAtATime(Serve serve);

 private:
  void Wake();

  std::string path_;
  UniqueFd listener_;
  UniqueFd wake_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace veltra
