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
    : handler_(std::move(handler)), log_(*this, clock) {
  // The event log keeps its day files in ../log of the folder it is given, as
  // a station does beside its bin/.
  log_.FixLogDir((root / "bin").string());
}

void CodecLogBridge::InfoPanelAppend(std::string_view line) {
  if (HasStamp(line)) line.remove_prefix(kStampLength);
  handler_(line);
}

}  // namespace veltra
