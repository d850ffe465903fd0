#pragma once
// The control commands that act on a station's file work. They run on the
// station's connection thread, which holds that work; the answer is one
// control line, "ok ..." or "error ...".

#include <cstdint>
#include <string>

namespace veltra {

struct FileCommand {
  enum class Kind {
    CorruptNext,  // the next data packet goes out with a wrong checksum
    DropAfter,    // the connection ends after `bytes` of the next transfer's data
    UploadStop,   // PKT_UPLOAD_STOP for the upload under way
    RequestLog,   // the station's "#LOG#"
    RequestIni,   // the station's "#INI#"
    StopReading,  // the connection no longer reads the station's packets; keep-alives go on
    Push,         // the outbox file `name` goes out from offset 0 without a request
  };
  Kind kind = Kind::CorruptNext;
  uint64_t bytes = 0;
  std::string name = {};  // UTF-8
};

}  // namespace veltra
