#pragma once
// The one way every layer reports: a line in, nothing else. The station's
// event log stamps it, writes the day file and queues it for the info panel;
// the master writes it to its own log; a test keeps it.

#include <cstdarg>
#include <string>
#include <string_view>

#define VELTRA_PRINTF(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))

namespace veltra {

// Where a line goes: the file and the info panel, or the file alone (details
// an operator does not need to see: library errors, paths).
enum class LogScope { PanelAndFile, FileOnly };

class Logger {
 public:
  virtual ~Logger() = default;
  // Any thread. message is UTF-8, without a time stamp or line end.
  virtual void Write(LogScope scope, std::string_view message) = 0;
  // Any thread. A line with the printf format it was made from: its kind,
  // the same report whatever numbers and names fill it. Loggers that tell
  // kinds apart override it; the others take the line alone.
  virtual void WriteOfKind(LogScope scope, std::string_view /*kind*/, std::string_view message) {
    Write(scope, message);
  }

  // Any thread. Formats by the printf rules, with no length limit.
  void Log(const char* format, ...) VELTRA_PRINTF(2, 3);
  void LogFileOnly(const char* format, ...) VELTRA_PRINTF(2, 3);
};

// The printf rules applied to a va_list, with no length limit.
std::string FormatV(const char* format, va_list args) VELTRA_PRINTF(1, 0);
std::string Format(const char* format, ...) VELTRA_PRINTF(1, 2);

}  // namespace veltra
