// delay_line: forwards IP packets between two TUN devices, each way after a
// set one-way delay and, optionally, through a link of a set rate, so that
// the benchmarks can run a station and a master (or curl and s_server) in two
// network namespaces over a long line. The machines have no netem.
//
//   delay_line [--delay-ms N] [--rate-mbit R] [--backlog-ms M] [--held-mb H] TUN_A TUN_B
//
// It makes both devices, prints "ready" and forwards until SIGINT or
// SIGTERM, then prints what it forwarded and dropped on standard error. The
// caller moves the devices into their namespaces and gives them addresses
// (scripts/bench.sh does). Exit status 1 when a device cannot be made, 2 for
// a wrong command line.

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "bench/delay_line/packet_forwarder.h"
#include "bench/delay_line/tun_device.h"

namespace veltra::bench {
namespace {

struct Options {
  double delay_ms = 0;
  double rate_mbit = 0;
  // With a rate: the queue before the link, in milliseconds of its rate.
  double backlog_ms = 100;
  // Held bytes each way: 1 GB/s for 600 ms would fit.
  uint64_t held_mb = 640;
  std::string tun_a;
  std::string tun_b;
};

bool ParseNumber(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && errno == 0 && value >= 0;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    double value = 0;
    const bool has_value = i + 1 < argc && ParseNumber(argv[i + 1], value);
    if (arg == "--delay-ms" && has_value) {
      options.delay_ms = value;
    } else if (arg == "--rate-mbit" && has_value) {
      options.rate_mbit = value;
    } else if (arg == "--backlog-ms" && has_value) {
      options.backlog_ms = value;
    } else if (arg == "--held-mb" && has_value && value >= 1) {
      options.held_mb = static_cast<uint64_t>(value);
    } else if (!arg.starts_with("-")) {
      names.emplace_back(arg);
      continue;
    } else {
      return false;
    }
    ++i;
  }
  if (names.size() != 2 || names[0] == names[1]) return false;
  options.tun_a = names[0];
  options.tun_b = names[1];
  return true;
}

ScheduleSettings ScheduleOf(const Options& options) {
  ScheduleSettings settings;
  settings.delay_ns = static_cast<int64_t>(options.delay_ms * 1e6);
  settings.rate_bits = static_cast<uint64_t>(options.rate_mbit * 1e6);
  // At least a few full-size packets, so that a slow link still queues.
  const double backlog = options.rate_mbit * 1e6 / 8 * options.backlog_ms / 1000;
  settings.backlog_limit_bytes = std::max<uint64_t>(static_cast<uint64_t>(backlog), 4 * 1500);
  return settings;
}

int64_t NowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The wait until the earlier of the two next deliveries; null (for ever)
// with nothing held.
const timespec* WaitUntil(int64_t now_ns, int64_t a, int64_t b, timespec& wait) {
  int64_t due = -1;
  if (a >= 0) due = a;
  if (b >= 0 && (due < 0 || b < due)) due = b;
  if (due < 0) return nullptr;
  const int64_t ns = due > now_ns ? due - now_ns : 0;
  wait.tv_sec = static_cast<time_t>(ns / 1000000000);
  wait.tv_nsec = static_cast<long>(ns % 1000000000);
  return &wait;
}

void PrintCounts(const char* way, const ForwarderCounts& c) {
  std::fprintf(stderr,
               "delay_line %s: %" PRIu64 " packets, %" PRIu64 " bytes forwarded; dropped %" PRIu64
               " by the rate, %" PRIu64 " over the held limit, %" PRIu64
               " refused by the device; at most %" PRIu64 " bytes held\n",
               way, c.packets, c.bytes, c.rate_drops, c.held_drops, c.write_drops, c.most_held_bytes);
}

int Run(const Options& options) {
  std::string error;
  const UniqueFd a = OpenTun(options.tun_a, error);
  if (!a) {
    std::fprintf(stderr, "delay_line: %s\n", error.c_str());
    return 1;
  }
  const UniqueFd b = OpenTun(options.tun_b, error);
  if (!b) {
    std::fprintf(stderr, "delay_line: %s\n", error.c_str());
    return 1;
  }
  // The stop signals are taken only inside ppoll: no delivery is cut short.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigset_t waiting_mask;
  sigprocmask(SIG_BLOCK, &stop_signals, &waiting_mask);
  static volatile sig_atomic_t stop = 0;
  struct sigaction action {};
  action.sa_handler = [](int) { stop = 1; };
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  const ScheduleSettings schedule = ScheduleOf(options);
  const uint64_t held_limit = options.held_mb * 1024 * 1024;
  PacketForwarder forward(a.get(), b.get(), schedule, held_limit);
  PacketForwarder back(b.get(), a.get(), schedule, held_limit);
  std::printf("ready\n");
  std::fflush(stdout);

  bool ok = true;
  while (stop == 0 && ok) {
    const int64_t now = NowNs();
    const bool forward_room = forward.DeliverDue(now);
    const bool back_room = back.DeliverDue(now);
    pollfd fds[2] = {{a.get(), POLLIN, 0}, {b.get(), POLLIN, 0}};
    // A full device waits to be writable instead of its due time.
    if (!forward_room) fds[1].events |= POLLOUT;
    if (!back_room) fds[0].events |= POLLOUT;
    timespec wait{};
    const timespec* timeout = WaitUntil(now, forward_room ? forward.NextDue() : -1,
                                        back_room ? back.NextDue() : -1, wait);
    const int n = ::ppoll(fds, 2, timeout, &waiting_mask);
    if (n < 0 && errno != EINTR) {
      std::perror("delay_line: ppoll");
      break;
    }
    if (n <= 0) continue;
    const int64_t arrived = NowNs();
    if ((fds[0].revents & POLLIN) != 0) ok = forward.ReadAvailable(arrived);
    if (ok && (fds[1].revents & POLLIN) != 0) ok = back.ReadAvailable(arrived);
    if (!ok) std::perror("delay_line: read");
  }
  PrintCounts(("from " + options.tun_a + " to " + options.tun_b).c_str(), forward.counts());
  PrintCounts(("from " + options.tun_b + " to " + options.tun_a).c_str(), back.counts());
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace veltra::bench

int main(int argc, char** argv) {
  veltra::bench::Options options;
  if (!veltra::bench::ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: delay_line [--delay-ms N] [--rate-mbit R] [--backlog-ms M] [--held-mb H] "
                 "TUN_A TUN_B\n");
    return 2;
  }
  return veltra::bench::Run(options);
}
