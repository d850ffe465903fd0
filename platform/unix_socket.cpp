/*
 * Opens Unix stream sockets by path and runs a thread that serves a listening one. Start creates
 * an eventfd and the listener, then hands both raw descriptors to the loop on a new thread. The
 * listener comes from ListenUnix, which checks the address, clears a leftover socket, then binds.
 * Stop sets the flag, writes the eventfd and joins before it closes the listener, so the loop
 * never polls a closed descriptor.
 */
#include "platform/unix_socket.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltra {
namespace {

// A socket nobody answers on is removed; anything else stays and is an error.
bool ClearStaleSocket(const std::string& path, const sockaddr_un& sa, std::string_view peer, std::string& error) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link at the path counts as "not a socket" and is
  // left in place.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    error = "cannot open the control socket " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISSOCK(st.st_mode)) {
    error = path + " exists and is not a socket";
    return false;
  }
  if (ConnectUnix(sa)) {
    error = "another " + std::string(peer) + " answers on " + path;
    return false;
  }
  // ENOENT is fine here: the file went away by itself after the check above.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = "cannot remove the stale control socket " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::optional<sockaddr_un> UnixAddress(const std::string& path, std::string& error) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // One byte is kept for the terminating NUL: with a 108-byte sun_path, 107 bytes fit and 108 are
  // refused.
  if (path.empty() || path.size() >= sizeof sa.sun_path) {
    error = "the control socket path must be 1 to " + std::to_string(sizeof sa.sun_path - 1) + " bytes: " + path;
    return std::nullopt;
  }
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  return sa;
}

UniqueFd ConnectUnix(const sockaddr_un& sa) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) fd.reset();
  return fd;
}

UniqueFd ListenUnix(const std::string& path, std::string_view peer, std::string& error, int backlog) {
  const std::optional<sockaddr_un> sa = UnixAddress(path, error);
  if (!sa || !ClearStaleSocket(path, *sa, peer, error)) return UniqueFd();
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  // bind creates the file with 0777 less the umask, so 0177 leaves 0600. The umask belongs to the
  // whole process, hence it is restored right after bind.
  const mode_t old_mask = ::umask(0177);
  const bool bound = listener && ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*sa), sizeof *sa) == 0;
  ::umask(old_mask);
  if (!bound || ::listen(listener.get(), backlog) != 0) {
    // The message is built before the unlink, which could overwrite errno.
    error = "cannot open the control socket " + path + ": " + std::strerror(errno);
    if (bound) ::unlink(path.c_str());
    return UniqueFd();
  }
  return listener;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A short send drops only what was taken: if 4 of 10 bytes go, the next turn sends the other
    // 6.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool UnixSocketServer::Start(const std::string& path, std::string_view peer, const char* thread_name, Loop loop,
                             std::string& error, int backlog) {
  wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake_) {
    error = "cannot open the control socket " + path + ": " + std::strerror(errno);
    return false;
  }
  listener_ = ListenUnix(path, peer, error, backlog);
  if (!listener_) return false;
  path_ = path;
  // thread_name is captured as a bare pointer, so it must stay valid until the new thread has read
  // it.
  thread_ = std::thread([this, thread_name, loop = std::move(loop)] {
    pthread_setname_np(pthread_self(), thread_name);
    loop(listener_.get(), wake_.get());
  });
  return true;
}

void UnixSocketServer::Stop() {
  // Without a running thread nothing is unlinked, so after a refused Start the destructor leaves
  // another program's socket alone. It also makes a second Stop harmless.
  if (!thread_.joinable()) return;
  // Set before the wake, so that the loop finds it true when poll returns.
  stopping_ = true;
  Wake();
  thread_.join();
  listener_.reset();
  ::unlink(path_.c_str());
}

void UnixSocketServer::Wake() {
  const uint64_t one = 1;
  // Fails only when the counter is full, and a full counter already wakes.
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

UnixSocketServer::Loop UnixSocketServer::OneAtATime(Serve serve) {
  return [this, serve = std::move(serve)](int listener, int wake) {
    while (!stopping_) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
      // An interrupted poll goes on to accept4, which returns at once on the non-blocking
      // listener, and the loop polls again.
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (stopping_) return;
      UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      if (client) serve(client.get());
    }
  };
}

}  // namespace veltra
