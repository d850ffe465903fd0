/*
 * Builds a stamped line once and writes the same bytes to standard output and then to the optional
 * file, both under one lock. A failed write drops the rest of that line for that target and is not
 * reported. Line does not call Printable, so callers escape outside text themselves.
 */
#include "tools/master/master_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace veltra {
namespace {

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take only part of the bytes; the loop goes on with the remainder.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a log that cannot be written must not stop the master
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool MasterLog::OpenFile(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
  if (!file) return false;
  MutexLock lock(write_lock_);
  file_ = std::move(file);
  return true;
}

std::string MasterLog::Stamp(int64_t unix_millis) {
  const time_t seconds = static_cast<time_t>(unix_millis / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d  ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(unix_millis % 1000));
  return text;
}

void MasterLog::Line(std::string_view text) {
  std::string line = Stamp(NowMillis());
  line.append(text);
  line.push_back('\n');
  MutexLock lock(write_lock_);
  WriteAll(STDOUT_FILENO, line);
  if (file_) WriteAll(file_.get(), line);
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, as \x5C, so that one in the text cannot be taken for the start
    // of an escape. The unsigned cast keeps UTF-8 bytes from 0x80 up out of the test for control
    // characters.
    if (byte < 0x20 || byte == 0x7f || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace veltra
