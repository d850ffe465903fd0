#include "tools/master/codec_log_bridge.h"

namespace veltra {
namespace {

// The event log's stamp "hh:mm:ss  " in front of every line.
constexpr size_t kStampLength = 10;

bool HasStamp(std::string_view line) {
  return line.size() >= kStampLength && line[2] == ':' && line[5] == ':' && line[8] == ' ';
}

}  // namespace

CodecLogBridge::CodecLogBridge(Clock& clock, const std::filesystem::path& root,
                               std::function<void(std::string_view)> handler)
    : handler_(std::move(handler)), log_(clock) {
  // The event log keeps its day files in ../log of the folder it is given, as
  // a station does beside its bin/.
  log_.FixLogDir((root / "bin").string());
}

void CodecLogBridge::Flush() {
  for (const std::string& line : log_.TakePendingLines()) {
    std::string_view text(line);
    if (HasStamp(text)) text.remove_prefix(kStampLength);
    handler_(text);
  }
}

}  // namespace veltra
