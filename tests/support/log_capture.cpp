/*
 * Collects what an event log produces, both the lines queued for the panel and the day file, so
 * tests can compare messages without their times. Each reading of the panel adds the newly pending
 * lines to those already kept, so results grow from call to call. The day file is converted from
 * GBK to UTF-8 first.
 */
#include "tests/support/log_capture.h"

#include "text/gbk_text.h"

namespace veltra::test {

namespace {
constexpr size_t kStampLength = 10;  // "HH:MM:SS  "
}

PanelRecorder::PanelRecorder(EventLog& log) : log_(log) {
  log_.SetLinesWaitingHandler([this] { ++notices_; });
}

const std::vector<std::string>& PanelRecorder::Lines() {
  for (std::string& line : log_.TakePendingLines()) lines_.push_back(std::move(line));
  return lines_;
}

// Members are built in declaration order, so the log has its clock and the panel its log before
// this body runs.
LogCapture::LogCapture(int64_t now) : clock(now) {
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "log");
  log.FixLogDir((dir / "bin").string());
}

std::vector<std::string> LogCapture::Messages() {
  std::vector<std::string> messages;
  for (const std::string& line : panel.Lines()) messages.push_back(WithoutStamp(line));
  return messages;
}

std::string LogCapture::FileText() { return GbkToUtf8Lossy(ReadFile(log.DayFilePath())); }

std::vector<std::string> LogCapture::FileLines() {
  const std::string text = FileText();
  std::vector<std::string> lines;
  size_t start = 0;
  // Text after the last CRLF is left out: "a\r\nb" gives only "a".
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(WithoutStamp(text.substr(start, end - start)));
  }
  return lines;
}

std::string WithoutStamp(const std::string& line) {
  // The length is tested first, which keeps the indexing in range. "12:34:56  ready" becomes
  // "ready".
  const bool stamped = line.size() >= kStampLength && line[2] == ':' && line[5] == ':' && line[8] == ' ' &&
                       line[9] == ' ';
  return stamped ? line.substr(kStampLength) : line;
}

}  // namespace veltra::test
