#include "log/line_priority.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace veltra {
namespace {

// The station goes on by itself: it retries, waits, keeps a default or
// drops what it cannot use. Looked for first.
constexpr std::array kGetsOver = {"重试", "重新", "稍后", "稍候", "自动", "继续使用", "仍使用",
                                  "丢弃", "忽略", "只取", "恢复", "等待系统重传"};
// Warnings whatever else the line says.
constexpr std::array kWarns = {"警告", "注意", "不是最新版本"};
constexpr std::array kFaults = {"失败", "出错", "错误", "无效", "无法", "不能", "拒绝", "不符",
                                "不存在", "找不到", "没有", "不可用", "已锁", "取消", "不对",
                                "超出", "超过", "未能", "未发送", "不是", "不完整", "已拔出"};
// The library texts and the few lines in English, matched without regard to case.
constexpr std::array kFaultsInEnglish = {"fail", "error", "could not", "invalid"};
// Faults of the link: it comes back by itself.
constexpr std::array kLinkFaults = {"断开", "超时", "中止", "中断", "未知", "不支持", "被修改"};
// The master's upload windows, which only inform.
constexpr std::array kInformation = {"上午不能上传", "下午不能上传"};

template <size_t N>
bool HasAny(std::string_view text, const std::array<const char*, N>& words) {
  return std::any_of(words.begin(), words.end(),
                     [text](const char* word) { return text.find(word) != std::string_view::npos; });
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

LinePriority PriorityOfStyle(BoxStyle style) {
  switch (style) {
    case BoxStyle::Error:
      return LinePriority::Error;
    case BoxStyle::Warning:
      return LinePriority::Warning;
    case BoxStyle::Information:
    case BoxStyle::QuestionOkCancel:
      break;
  }
  return LinePriority::Info;
}

}  // namespace

LinePriority PriorityOfLine(std::string_view text) {
  if (HasAny(text, kInformation)) return LinePriority::Info;
  const bool fault = HasAny(text, kFaults) || HasAny(AsciiLower(text), kFaultsInEnglish);
  if ((fault && HasAny(text, kGetsOver)) || HasAny(text, kWarns)) return LinePriority::Warning;
  if (fault) return LinePriority::Error;
  if (HasAny(text, kLinkFaults) || HasAny(text, kGetsOver)) return LinePriority::Warning;
  return LinePriority::Info;
}

// The lower number is the graver.
LinePriority PriorityOfBox(std::string_view text, BoxStyle style) {
  return std::min(PriorityOfLine(text), PriorityOfStyle(style));
}

}  // namespace veltra
