/*
 * Starts a program with fork and execve, its output and error streams joined to pipes, and
 * collects what it writes. The constructor does all the setup, including any first input.
 * Afterwards the pipes are read only when a caller asks, through Drain, which Wait, WaitForOutput
 * and both output getters share. Collected text only grows, and an exit status, once known, is
 * kept and stops further signals.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace veltra::test {
namespace {

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void ReadAvailable(int fd, std::string& into) {
  if (fd < 0) return;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // Ends at end of file, on an error, or when the pipe is empty for now. The last case needs a
    // non-blocking descriptor, or the read would hang.
    if (n <= 0) return;
    into.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  signal(SIGPIPE, SIG_IGN);  // a child that closes its input must not kill the test
  int out_pipe[2];
  int err_pipe[2];
  int in_pipe[2] = {-1, -1};
  // The dup2 copies lose the close-on-exec flag, so the child keeps only its standard streams. If
  // it kept the write end of its own input pipe, it would never see end of file there.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return;
  if (options.stdin_text && pipe2(in_pipe, O_CLOEXEC) != 0) return;

  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) env_storage.emplace_back(*e);
  for (const auto& extra : options.extra_env) env_storage.push_back(extra);
  std::vector<char*> envp;
  // Pointers are taken only once the strings are all in place, since a growing vector may move
  // them. Doing this before fork spares the child any allocation.
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(126);
    if (options.stdin_text) {
      dup2(in_pipe[0], STDIN_FILENO);
    } else {
      const int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, STDIN_FILENO);
    }
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    setpgid(0, 0);
    // No PATH search happens, so the first argument must be a path. A failed start shows up as
    // exit status 127.
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  SetNonBlocking(out_fd_);
  SetNonBlocking(err_fd_);
  if (options.stdin_text) {
    close(in_pipe[0]);
    in_fd_ = in_pipe[1];
    WriteStdin(*options.stdin_text);
  }
}

ChildProcess::~ChildProcess() {
  // Once the child is reaped its pid may belong to another process, so a known status rules out
  // the kill.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  for (int fd : {out_fd_, err_fd_, in_fd_}) {
    if (fd >= 0) close(fd);
  }
}

void ChildProcess::Signal(int signo) const {
  if (pid_ > 0 && !status_) kill(pid_, signo);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    const pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      // A child ended by SIGKILL (9) gives 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      // Picks up what the child wrote between the last read and its exit.
      Drain();
      return status_;
    }
    // Keeps the pipes from filling up, which would block the child and keep it from exiting.
    Drain();
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::Drain() {
  ReadAvailable(out_fd_, out_);
  ReadAvailable(err_fd_, err_);
}

const std::string& ChildProcess::Stdout() {
  Drain();
  return out_;
}

const std::string& ChildProcess::Stderr() {
  Drain();
  return err_;
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Drain();
    // Searches everything since the start, so text that came before this call matches at once.
    if (out_.find(text) != std::string::npos || err_.find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::WriteStdin(const std::string& text) {
  if (in_fd_ < 0) return;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(in_fd_, text.data() + done, text.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

// The child sees end of file on its input only after this, not when the first text has been
// written. Repeated calls do nothing.
void ChildProcess::CloseStdin() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

}  // namespace veltra::test
