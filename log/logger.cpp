#include "log/logger.h"

#include <cstdio>

namespace veltra {

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  // Measuring uses up a va_list, so it works on a copy and args stays fresh for the second pass.
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed <= 0) return std::string();
  // One byte more for the terminating NUL, cut off again below: "ok" needs 2, gets 3 and ends with
  // 2.
  std::string text(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(needed));
  return text;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

void Logger::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = FormatV(format, args);
  va_end(args);
  WriteOfKind(LogScope::PanelAndFile, format, message);
}

void Logger::LogFileOnly(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = FormatV(format, args);
  va_end(args);
  WriteOfKind(LogScope::FileOnly, format, message);
}

}  // namespace veltra
