#pragma once
// The master's messages about the station's uploads: the builder of each
// payload, as the master sends it, beside its reader, as the station takes
// it. The end of an upload (PKT_UPLOAD_STOP, its payload the file id, read
// with ReadFileId), the upload limits (PKT_UPLOAD_LIMIT) and a file's upload
// time windows (PKT_UPLOAD_WINDOW).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "link/packet.h"
#include "transfer/file_dir_entry.h"

namespace veltra {

PlainPacket UploadStopPacket(uint16_t id);

// PKT_UPLOAD_LIMIT: a parameter name (at most 23 bytes) and its value as
// text (at most 4055 bytes), each ending at its first zero byte.
inline constexpr size_t kUploadLimitNameField = 24;
// Nothing when either does not fit.
std::optional<PlainPacket> UploadLimitPacket(std::string_view name, std::string_view value);
struct UploadLimit {
  std::string_view name;   // views of the payload
  std::string_view value;
};
// Nothing when the payload is shorter than the name's field.
std::optional<UploadLimit> ReadUploadLimit(std::span<const uint8_t> payload);

// PKT_UPLOAD_WINDOW: the file's name (GBK, at most 63 bytes) and six times
// of day as hours * 100 + minutes: morning start and end, afternoon start
// and end, two more.
inline constexpr size_t kUploadWindowSize = 76;
using UploadTimes = std::array<int16_t, 6>;
// The name is UTF-8; nothing when it does not fit in GBK.
std::optional<PlainPacket> UploadWindowPacket(std::string_view utf8_name, const UploadTimes& times);
struct UploadWindow {
  std::span<const uint8_t> name_field;  // the payload's kFileNameField bytes of the name
  UploadTimes times{};
};
// Nothing when the payload is shorter than kUploadWindowSize.
std::optional<UploadWindow> ReadUploadWindow(std::span<const uint8_t> payload);

static_assert(MinPayload(PKT_UPLOAD_LIMIT) == kUploadLimitNameField);
static_assert(MinPayload(PKT_UPLOAD_WINDOW) == kUploadWindowSize);
static_assert(kFileNameField + 2 * std::tuple_size_v<UploadTimes> <= kUploadWindowSize);

}  // namespace veltra
