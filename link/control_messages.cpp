#include "link/control_messages.h"
#include "platform/version.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "config/station_settings.h"
#include "text/gbk_text.h"
#include "link/control_payloads.h"
#include "log/outside_text.h"

namespace veltra {

void ControlMessages::ShowNotice(const DecodedPacket& packet) {
  const std::string notice = GbkToUtf8Lossy(ReadNoticeText(packet.payload));
  if (packet.header.Flags.Has(PF_MSGBOX)) {
    dialogs_.ShowMessage(notice, "Veltra", BoxStyle::Information);
  } else {
    log_.Log("主站特别提示：%s", Escaped(notice).c_str());
  }
  display_.SetText(DisplayText::Notice, notice);
}

void ControlMessages::OnVersion(const DecodedPacket& packet) {
  const MasterLinkReply reply = ReadMasterLinkReply(packet.payload);
  if (reply.newest_version > static_cast<int32_t>(kClientVersion)) log_.Log("您使用的通信程序不是最新版本，请及时升级");
  if (reply.logo) display_.ShowLogo();
}

void ControlMessages::SetClock(const DecodedPacket& packet) {
  if (system_.IsClockKept()) return;
  const std::optional<int32_t> seconds = ReadTime(packet.payload);
  std::tm local{};
  const time_t instant = seconds.value_or(-1);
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

void ControlMessages::OnAckReady(const DecodedPacket& /*packet*/) {
  log_.Log("收到主站应答，可以发送数据...");
  log_.Log("*-----------------------------*");
  master_ready_ = true;
}

}  // namespace veltra
