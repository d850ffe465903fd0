/*
 * Formats a printf-style message into one text and hands it to the connection's log.
 */
#include "tools/master/file_context.h"

#include <cstdarg>

namespace veltra {

void FileContext::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatV(format, args);
  va_end(args);
  link.FileLog(text);
}

}  // namespace veltra
