#include "tools/master/outbox_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace veltra {
namespace {

// Everything that can change a listing: names, sizes, times, the manifest,
// and the folder itself going away.
constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                             IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

OutboxWatch::OutboxWatch(std::filesystem::path outbox)
    : outbox_(std::move(outbox)), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  Watch();
}

void OutboxWatch::Watch() {
  watching_ = fd_ && ::inotify_add_watch(fd_.get(), outbox_.c_str(), kEvents) >= 0;
}

bool OutboxWatch::MaybeChanged() {
  if (!watching_) {
    Watch();  // the folder may exist by now
    return true;
  }
  bool changed = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    changed = true;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // An overflowed queue lost events; a folder gone or moved is watched
      // afresh at the next look.
      if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)) != 0) {
        watching_ = false;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (!watching_) {
    fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    Watch();
  }
  return changed;
}

}  // namespace veltra
