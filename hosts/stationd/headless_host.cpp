#include "hosts/stationd/headless_host.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "config/config_file.h"
#include "hosts/stationd/install_root.h"
#include "hosts/stationd/journal_stream.h"
#include "log/line_priority.h"
#include "platform/secret_text.h"

namespace veltra {
namespace {

// One byte of standard input, waiting; false at the end of input or when a
// close signal arrives first (the signal stays pending for the event loop).
bool ReadInputByte(int signal_fd, char& c) {
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if ((fds[1].revents & POLLIN) != 0) return false;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return read(STDIN_FILENO, &c, 1) == 1;
  }
}

// One line of standard input; nothing at the end of input or on a close
// signal. On a terminal the typed text is not echoed. Read a byte at a time
// straight into the secret, so no stream buffer keeps a copy.
std::optional<SecretText> ReadPasswordLine(int signal_fd) {
  const bool terminal = isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (terminal) {
    std::fputs("系统密码: ", stderr);
    std::fflush(stderr);
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  SecretText line;
  bool got = false;
  char c = 0;
  while (ReadInputByte(signal_fd, c)) {
    got = true;
    if (c == '\n') break;
    line.PushBack(c);
  }
  WipeBytes(&c, 1);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  if (!got) return std::nullopt;
  if (!line.empty() && line.view().back() == '\r') line.PopBack();
  return line;
}

}  // namespace

HeadlessHost::HeadlessHost(HostOptions options)
    : HostSystem(options.no_set_clock),
      options_(std::move(options)),
      stdout_to_journal_(IsJournalStream(STDOUT_FILENO)),
      stderr_to_journal_(IsJournalStream(STDERR_FILENO)) {
  const sigset_t signals = CloseSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal_fd_.reset(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  wake_fd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

int HeadlessHost::Run(LoopClient& client) {
  client.OnStart();
  if (on_tick_ && !quitting_) on_tick_();
  while (!quitting_) {
    WaitForWork();
    if (TakeSignal()) client.OnTerminateRequest();
    if (!quitting_) DeliverDeviceChanges(client);
    if (!quitting_) FireDueTimers(client);
    if (!quitting_) RunPosted();
  }
  // Work behind the quit is dropped, as a closed window drops its messages;
  // the station shows the lines still logged itself.
  MutexLock lock(posted_lock_);
  loop_gone_ = true;
  posted_.clear();
  return status_;
}

void HeadlessHost::WaitForWork() {
  int timeout_ms = -1;
  const Instant now = std::chrono::steady_clock::now();
  for (const auto& [id, timer] : timers_) {
    // Rounded up: a wait cut down to 0 ms would spin until the timer is due.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(timer.due - now).count();
    const int ms = wait < 0 ? 0 : static_cast<int>(wait);
    if (timeout_ms < 0 || ms < timeout_ms) timeout_ms = ms;
  }
  pollfd fds[3] = {{wake_fd_.get(), POLLIN, 0}, {signal_fd_.get(), POLLIN, 0}, {devices_.fd(), POLLIN, 0}};
  poll(fds, devices_.fd() >= 0 ? 3 : 2, timeout_ms);
}

bool HeadlessHost::TakeSignal() {
  signalfd_siginfo info{};
  bool any = false;
  while (read(signal_fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) any = true;
  return any;
}

void HeadlessHost::DeliverDeviceChanges(LoopClient& client) {
  if (devices_.fd() >= 0 && devices_.TakeChanges()) client.OnDeviceChange();
}

void HeadlessHost::FireDueTimers(LoopClient& client) {
  const Instant now = std::chrono::steady_clock::now();
  std::vector<LoopTimer> due;
  for (auto& [id, timer] : timers_) {
    if (timer.due > now) continue;
    due.push_back(id);
    // Late ticks are not made up: the next one is one interval from now.
    timer.due = now + timer.interval;
  }
  for (const LoopTimer id : due) {
    if (quitting_) return;
    if (timers_.count(id) != 0) client.OnTimer(id);
    if (id == LoopTimer::Clock && on_tick_ && !quitting_) on_tick_();
  }
}

void HeadlessHost::RunPosted() {
  uint64_t count = 0;
  while (read(wake_fd_.get(), &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
  }
  std::deque<std::function<void()>> batch;
  {
    MutexLock lock(posted_lock_);
    batch.swap(posted_);
  }
  for (const std::function<void()>& work : batch) {
    if (quitting_) return;
    work();
  }
}

void HeadlessHost::Quit(int status) {
  quitting_ = true;
  status_ = status;
}

bool HeadlessHost::Post(std::function<void()> work) {
  {
    MutexLock lock(posted_lock_);
    if (loop_gone_) return false;
    posted_.push_back(std::move(work));
  }
  const uint64_t one = 1;
  return write(wake_fd_.get(), &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

bool HeadlessHost::StartTimer(LoopTimer timer, std::chrono::milliseconds interval) {
  timers_[timer] = Timer{interval, std::chrono::steady_clock::now() + interval};
  return true;
}

BoxAnswer HeadlessHost::ShowMessage(std::string_view text, std::string_view caption, BoxStyle style) {
  // Nobody can answer here: every question counts as confirmed.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::string shown(1, '[');
  shown += caption;
  shown += "] ";
  shown += text;
  if (stderr_to_journal_) shown = WithPriority(shown, PriorityOfBox(text, style));
  std::cerr << shown << std::endl;
  return BoxAnswer::Ok;
}

void HeadlessHost::RunConfigDialog() {
  std::error_code ec;
  const std::filesystem::path config = std::filesystem::absolute(kConfigPath, ec).lexically_normal();
  // Without --root the check, like the station, starts from the working folder.
  const std::string check =
      options_.root ? "'veltra-stationd --root " + ResolveInstallPaths(options_).root + " --check-config'"
                    : "'veltra-stationd --check-config' in '" + std::filesystem::current_path(ec).string() + "'";
  std::string text = "veltra-stationd: the service has no settings dialog: set IPNu (the station number) and the "
                     "master's address in " +
                     config.string() + " (see NOVAR.ini(5)), check the installation with " + check +
                     " and start the station again";
  if (stderr_to_journal_) text = WithPriority(text, LinePriority::Warning);
  std::cerr << text << std::endl;
}

PasswordAnswer HeadlessHost::AskSystemPassword() {
  if (std::optional<PasswordAnswer> from_file = PasswordFromFile(options_, *this)) return std::move(*from_file);
  std::optional<SecretText> line = ReadPasswordLine(signal_fd_.get());
  if (!line) return {PasswordEnd::Cancel, {}};
  return {PasswordEnd::Ok, std::move(*line)};
}

std::string HeadlessHost::Text(DisplayText which) const {
  const auto found = texts_.find(which);
  return found == texts_.end() ? std::string() : found->second;
}

std::string HeadlessHost::LastFile(DisplayList list) const {
  const auto found = last_files_.find(list);
  return found == last_files_.end() ? std::string() : found->second;
}

void HeadlessHost::AppendInfoLine(std::string_view line) {
  if (stdout_to_journal_) {
    std::cout << WithPriority(line, PriorityOfLine(line)) << std::endl;
  } else {
    std::cout << line << std::endl;
  }
}

void HeadlessHost::DebugNote(std::string_view text) {
  if (stderr_to_journal_) {
    std::cerr << WithPriority(text, LinePriority::Debug) << std::endl;
  } else {
    std::cerr << text << std::endl;
  }
}

}  // namespace veltra
