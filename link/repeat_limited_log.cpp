#include "link/repeat_limited_log.h"

namespace veltra {

void RepeatLimitedLog::WriteOfKind(LogScope scope, std::string_view kind_key, std::string_view message) {
  const uint32_t now = clock_.TickCount();
  auto found = kinds_.find(kind_key);
  if (found == kinds_.end()) found = kinds_.emplace(std::string(kind_key), Kind::StartingAt(now)).first;
  Kind& kind = found->second;
  // After a quiet minute a fault of the kind is news again.
  if (kind.repeats == 0 && Due(kind, now)) kind = Kind::StartingAt(now);
  if (kind.written < kRepeatBurst) {
    ++kind.written;
    log_.Write(scope, message);
    return;
  }
  ++kind.repeats;
  kind.latest_scope = scope;
  kind.latest.assign(message);
  if (Due(kind, now)) WriteSummary(kind, now);
}

void RepeatLimitedLog::FlushIfDue() {
  const uint32_t now = clock_.TickCount();
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    Kind& kind = it->second;
    if (!Due(kind, now)) {
      ++it;
    } else if (kind.repeats > 0) {
      WriteSummary(kind, now);
      ++it;
    } else {
      it = kinds_.erase(it);  // the next one is news, as a kind never seen
    }
  }
}

// A kind that is summed up stays counted: while its repeats go on, its lines
// come once a minute.
void RepeatLimitedLog::WriteSummary(Kind& kind, uint32_t now) {
  const unsigned seconds = (now - kind.since) / 1000;
  log_.Write(kind.latest_scope,
             Format("%u秒内又发生%u次同类错误，最近一次：%s", seconds, kind.repeats, kind.latest.c_str()));
  kind.repeats = 0;
  kind.latest.clear();
  kind.since = now;
}

}  // namespace veltra
