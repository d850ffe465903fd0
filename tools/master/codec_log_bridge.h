#pragma once
// The packet codec reports through the station's event log, which stamps each
// line, appends it to a GBK day file and queues it for the info panel. The
// master has no panel: this bridge keeps the day files in the log/ folder of
// the master's root and hands each queued line, without its stamp, to a
// handler (a connection's own log). Flush after each codec call delivers what
// it logged.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "log/event_log.h"
#include "platform/clock.h"

namespace veltra {

class CodecLogBridge final {
 public:
  // handler receives each line without its time stamp, on the thread that
  // calls Flush. The day files go to root/log.
  CodecLogBridge(Clock& clock, const std::filesystem::path& root, std::function<void(std::string_view)> handler);

  EventLog& log() { return log_; }
  // Any thread: hands every line logged so far to the handler.
  void Flush();

 private:
  std::function<void(std::string_view)> handler_;
  EventLog log_;
};

}  // namespace veltra
