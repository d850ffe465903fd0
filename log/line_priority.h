#pragma once
// How grave a line the station reports is, for a log that keeps priorities
// (the journal): the one place where a line is known to report a fault.
//
// The station's lines carry no level of their own; their texts say it, in
// the words every fault line uses ("失败", "错误", "无法", "拒绝" ...). A
// fault the station gets over by itself (it tries again, later, goes on with
// a default, drops a bad packet) is a warning, as are a lost connection and
// a time-out; any other fault is an error; the rest is information. Message
// boxes carry their style as well, and the graver of the two counts.

#include <string_view>

#include "platform/station_dialogs.h"

namespace veltra {

// The values are syslog's, as the journal reads them in a "<N>" prefix.
enum class LinePriority { Error = 3, Warning = 4, Info = 6, Debug = 7 };

[[nodiscard]] LinePriority PriorityOfLine(std::string_view text);
[[nodiscard]] LinePriority PriorityOfBox(std::string_view text, BoxStyle style);

}  // namespace veltra
