#include "hosts/stationd/headless_host.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timex.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace veltra {
namespace {

constexpr int kPixelsPerByte = 7;

sigset_t CloseSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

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
// signal. On a terminal the typed text is not echoed.
std::optional<std::string> ReadPasswordLine(int signal_fd) {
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
  std::string line;
  bool got = false;
  char c = 0;
  while (ReadInputByte(signal_fd, c)) {
    got = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  if (!got) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> ReadPasswordFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

HeadlessHost::HeadlessHost(StationdOptions options) : options_(std::move(options)) {
  const sigset_t signals = CloseSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HeadlessHost::~HeadlessHost() {
  if (signal_fd_ >= 0) close(signal_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

int HeadlessHost::RunModal(Window& window) {
  window.OnInitDialog();
  while (!closing_) {
    WaitForWork();
    if (TakeSignal()) window.OnCloseRequest();
    if (!closing_) DeliverDeviceChanges(window);
    if (!closing_) FireDueTimers(window);
    if (!closing_) DeliverPosted(window, false);
  }
  // The lines logged while the window closed still reach standard output.
  DeliverPosted(window, true);
  std::lock_guard<std::mutex> lock(posted_lock_);
  window_gone_ = true;
  return result_;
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
  pollfd fds[3] = {{wake_fd_, POLLIN, 0}, {signal_fd_, POLLIN, 0}, {devices_.fd(), POLLIN, 0}};
  poll(fds, devices_.fd() >= 0 ? 3 : 2, timeout_ms);
}

bool HeadlessHost::TakeSignal() {
  signalfd_siginfo info{};
  bool any = false;
  while (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) any = true;
  return any;
}

void HeadlessHost::DeliverDeviceChanges(Window& window) {
  if (devices_.fd() >= 0 && devices_.TakeChanges()) window.OnMessage(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
}

void HeadlessHost::FireDueTimers(Window& window) {
  const Instant now = std::chrono::steady_clock::now();
  std::vector<int> due;
  for (auto& [id, timer] : timers_) {
    if (timer.due > now) continue;
    due.push_back(id);
    // Late ticks are not made up: the next one is one interval from now.
    timer.due = now + timer.interval;
  }
  for (const int id : due) {
    if (closing_) return;
    if (timers_.count(id) != 0) window.OnTimer(id);
  }
}

void HeadlessHost::DeliverPosted(Window& window, bool info_only) {
  uint64_t count = 0;
  while (read(wake_fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
  }
  std::deque<Posted> batch;
  {
    std::lock_guard<std::mutex> lock(posted_lock_);
    batch.swap(posted_);
  }
  for (const Posted& p : batch) {
    if (info_only && p.message != WM_INFODUMP) continue;
    if (closing_ && !info_only) {
      // Messages behind the close are dropped, as a closed window drops them.
      if (p.message != WM_INFODUMP) continue;
    }
    window.OnMessage(p.message, p.wparam, p.lparam);
  }
}

void HeadlessHost::CloseWindow(int result) {
  closing_ = true;
  result_ = result;
}

void HeadlessHost::ExitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

bool HeadlessHost::PostMessage(uint32_t message, intptr_t wparam, intptr_t lparam) {
  {
    std::lock_guard<std::mutex> lock(posted_lock_);
    if (window_gone_) return false;
    posted_.push_back({message, wparam, lparam});
  }
  const uint64_t one = 1;
  return write(wake_fd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

bool HeadlessHost::SetTimer(int id, uint32_t milliseconds) {
  const auto interval = std::chrono::milliseconds(milliseconds);
  timers_[id] = Timer{interval, std::chrono::steady_clock::now() + interval};
  return true;
}

void HeadlessHost::KillTimer(int id) { timers_.erase(id); }

int HeadlessHost::MessageBox(std::string_view text, std::string_view caption, BoxStyle /*style*/) {
  // Nobody can answer here: every question counts as confirmed, which is
  // what a close signal asks for.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::cerr << "[" << caption << "] " << text << std::endl;
  return IDOK;
}

PasswordAnswer HeadlessHost::AskSystemPassword() {
  std::optional<std::string> text;
  if (options_.password_file) {
    text = ReadPasswordFile(*options_.password_file);
    if (!text) std::cerr << "veltra-stationd: cannot read the password file " << *options_.password_file << std::endl;
  } else {
    text = ReadPasswordLine(signal_fd_);
  }
  if (!text) return {PasswordEnd::Cancel, ""};
  return {PasswordEnd::Ok, std::move(*text)};
}

void HeadlessHost::InfoPanelAppend(std::string_view line) {
  ++panel_count_;
  std::cout << line << std::endl;
}

std::optional<int> HeadlessHost::InfoPanelTextWidth(std::string_view line) {
  return static_cast<int>(line.size()) * kPixelsPerByte;
}

void HeadlessHost::DebugOutput(std::string_view text) { std::cerr << text << std::endl; }

}  // namespace veltra

namespace veltra {

bool HeadlessHost::IsClockKept() {
  if (options_.no_set_clock) return true;
  timex tx{};
  const int state = adjtimex(&tx);
  return state != -1 && state != TIME_ERROR && (tx.status & STA_UNSYNC) == 0;
}

int HeadlessHost::SetSystemClock(int64_t utc_seconds) {
  if (options_.no_set_clock) return 0;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(utc_seconds);
  return clock_settime(CLOCK_REALTIME, &ts) == 0 ? 0 : errno;
}

}  // namespace veltra
