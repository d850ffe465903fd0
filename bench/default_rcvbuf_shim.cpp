// Loaded with LD_PRELOAD into veltra-stationd by scripts/bench.sh to measure
// what the station's fixed socket receive buffer costs: setsockopt(SO_RCVBUF)
// is answered with success and not passed on, so the kernel keeps its own
// receive buffer and window auto-tuning. Every other option goes through.
// An experiment for the benchmark only; never shipped.

#include <dlfcn.h>
#include <sys/socket.h>

namespace {

using SetSockOptFunction = int (*)(int, int, int, const void*, socklen_t);

SetSockOptFunction NextSetSockOpt() {
  static const auto next = reinterpret_cast<SetSockOptFunction>(dlsym(RTLD_NEXT, "setsockopt"));
  return next;
}

}  // namespace

extern "C" int setsockopt(int socket, int level, int name, const void* value, socklen_t length) noexcept {
  if (level == SOL_SOCKET && name == SO_RCVBUF) return 0;
  return NextSetSockOpt()(socket, level, name, value, length);
}
