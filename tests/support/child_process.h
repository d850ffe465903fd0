#pragma once
// A program started by a test as a separate process, with its standard
// streams captured, so that tests talk to the real executables and to real
// peers (openssl s_server and the like).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace veltra::test {

struct ChildOptions {
  std::string working_dir;             // empty: the test's own
  std::optional<std::string> stdin_text;  // nothing: standard input is /dev/null
  std::vector<std::string> extra_env;  // NAME=value entries added to the environment
};

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Signal(int signo) const;
  // Waits for the exit; the exit status (128 + signal when killed), or
  // nothing when the time ran out.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // Output collected so far (reading what is available without blocking).
  const std::string& Stdout();
  const std::string& Stderr();
  // Waits until standard output or error holds the text; false on time-out.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);
  // Writes to the child's standard input (only when stdin_text was given).
  void WriteStdin(const std::string& text);
  void CloseStdin();

 private:
  void Drain();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int in_fd_ = -1;
  std::optional<int> status_;
  std::string out_;
  std::string err_;
};

}  // namespace veltra::test
