#include "transfer/upload_messages.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "link/control_payloads.h"
#include "link/wire_coding.h"
#include "text/gbk_text.h"

namespace veltra {
namespace {

// The text of a field, up to its first zero byte or its end.
std::string_view FieldText(std::span<const uint8_t> field) {
  const auto* begin = reinterpret_cast<const char*>(field.data());
  return std::string_view(begin, static_cast<size_t>(std::find(begin, begin + field.size(), '\0') - begin));
}

}  // namespace

PlainPacket UploadStopPacket(uint16_t id) {
  PlainPacket packet = MakePlainPacket(PKT_UPLOAD_STOP, kSinglePacketFlags, 2);
  EncodeFixed16(&packet[kHeaderSize], id);
  return packet;
}

std::optional<PlainPacket> UploadLimitPacket(std::string_view name, std::string_view value) {
  const size_t payload = kUploadLimitNameField + value.size() + 1;
  if (name.size() >= kUploadLimitNameField || payload > static_cast<size_t>(kMaxPayload)) {
    return std::nullopt;
  }
  PlainPacket packet = MakePlainPacket(PKT_UPLOAD_LIMIT, kSinglePacketFlags, payload);
  std::memcpy(&packet[kHeaderSize], name.data(), name.size());
  std::memcpy(&packet[kHeaderSize + kUploadLimitNameField], value.data(), value.size());
  return packet;
}

std::optional<UploadLimit> ReadUploadLimit(std::span<const uint8_t> payload) {
  if (payload.size() < kUploadLimitNameField) return std::nullopt;
  return UploadLimit{FieldText(payload.first(kUploadLimitNameField)),
                     FieldText(payload.subspan(kUploadLimitNameField))};
}

std::optional<PlainPacket> UploadWindowPacket(std::string_view utf8_name, const UploadTimes& times) {
  const std::optional<std::string> gbk = Utf8ToGbk(utf8_name);
  if (!gbk || gbk->size() >= kFileNameField) return std::nullopt;
  PlainPacket packet = MakePlainPacket(PKT_UPLOAD_WINDOW, kSinglePacketFlags, kUploadWindowSize);
  std::memcpy(&packet[kHeaderSize], gbk->data(), gbk->size());
  for (size_t i = 0; i < times.size(); ++i) {
    EncodeFixed16(&packet[kHeaderSize + kFileNameField + 2 * i], static_cast<uint16_t>(times[i]));
  }
  return packet;
}

std::optional<UploadWindow> ReadUploadWindow(std::span<const uint8_t> payload) {
  if (payload.size() < kUploadWindowSize) return std::nullopt;
  UploadWindow window;
  window.name_field = payload.first(kFileNameField);
  for (size_t i = 0; i < window.times.size(); ++i) {
    window.times[i] = static_cast<int16_t>(DecodeFixed16(&payload[kFileNameField + 2 * i]));
  }
  return window;
}

}  // namespace veltra
