/*
 * Turns decoded control packets from the master into effects on the station: log lines, a message
 * box, display fields, the system clock and the shared ready flag. Numbers are read through one
 * length-checked helper, so a short payload yields no value instead of a read past its end.
 */
#include "link/control_messages.h"
#include "platform/version.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "config/station_settings.h"
#include "text/gbk_text.h"
#include "link/wire_coding.h"
#include "log/outside_text.h"

namespace veltra {
namespace {

constexpr size_t kLogoByte = 37;
constexpr uint8_t kLogoBit = 0x80;

// A signed 32-bit number at offset 0, or nothing when the payload is shorter.
std::optional<int32_t> LeadingInt32(std::span<const uint8_t> payload) {
  if (payload.size() < 4) return std::nullopt;
  return static_cast<int32_t>(DecodeFixed32(payload.data()));
}

}  // namespace

void ControlMessages::ShowNotice(std::span<const uint8_t> text, PacketFlags flags) {
  const auto end = std::find(text.begin(), text.end(), uint8_t{0});
  const std::string gbk(text.begin(), end);
  const std::string notice = GbkToUtf8Lossy(gbk);
  if (flags.Has(PF_MSGBOX)) {
    dialogs_.ShowMessage(notice, "Veltra", BoxStyle::Information);
  } else {
    // Escaping is for the log line; the box and the display get the converted text as it is.
    log_.Log("主站特别提示：%s", Escaped(notice).c_str());
  }
  display_.SetText(DisplayText::Notice, notice);
}

void ControlMessages::OnVersion(const DecodedPacket& packet) {
  // A payload under four bytes counts as version 0, so it brings no upgrade hint.
  const int32_t newest = LeadingInt32(packet.payload).value_or(0);
  if (newest > static_cast<int32_t>(kClientVersion)) log_.Log("您使用的通信程序不是最新版本，请及时升级");
  if (packet.payload.size() > kLogoByte && (packet.payload[kLogoByte] & kLogoBit) != 0) display_.ShowLogo();
}

void ControlMessages::SetClock(const DecodedPacket& packet) {
  if (system_.IsClockKept()) return;
  const std::optional<int32_t> seconds = LeadingInt32(packet.payload);
  std::tm local{};
  const time_t instant = seconds.value_or(-1);
  // The conversion comes before the clock is set, so a missing, negative or unconvertible time
  // leaves the clock untouched.
  if (!seconds || *seconds < 0 || localtime_r(&instant, &local) == nullptr) {
    log_.Log("不能把主站时间转换为日历时间!");
    return;
  }
  if (system_.SetSystemClock(*seconds) != ClockSetResult::Set) {
    log_.Log("不能设置系统时间!请检查您的权限设置!");
    return;
  }
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  log_.Log("现在时间 %s", text);
}

void ControlMessages::OnAckReady() {
  log_.Log("收到主站应答，可以发送数据...");
  log_.Log("*-----------------------------*");
  master_ready_ = true;
}

}  // namespace veltra
