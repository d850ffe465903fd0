/*
 * Keeps texts, file names and panel lines under one mutex, and hands out copies so a reader never
 * holds a reference into changing data. Setting a text replaces the former one, while files and
 * panel lines pile up in order.
 */
#include "tests/support/recording_display.h"

namespace veltra::test {

void RecordingDisplay::SetText(DisplayText which, std::string_view text) {
  MutexLock lock(mutex_);
  texts_[which] = std::string(text);
}

void RecordingDisplay::AddFile(DisplayList list, std::string_view name) {
  MutexLock lock(mutex_);
  files_[list].emplace_back(name);
}

void RecordingDisplay::AppendInfoLine(std::string_view line) {
  MutexLock lock(mutex_);
  panel_.emplace_back(line);
}

std::optional<int> RecordingDisplay::MeasureInfoLine(std::string_view line) {
  // Counts bytes, not characters: at 7 pixels per byte, a 10-byte line measures 70.
  if (measure_fails) return std::nullopt;
  return static_cast<int>(line.size()) * pixels_per_byte;
}

std::string RecordingDisplay::Text(DisplayText which) const {
  MutexLock lock(mutex_);
  const auto found = texts_.find(which);
  // A text never set reads the same as one set to empty.
  return found == texts_.end() ? std::string() : found->second;
}

std::vector<std::string> RecordingDisplay::Files(DisplayList list) const {
  MutexLock lock(mutex_);
  const auto found = files_.find(list);
  return found == files_.end() ? std::vector<std::string>() : found->second;
}

std::vector<std::string> RecordingDisplay::Panel() const {
  MutexLock lock(mutex_);
  return panel_;
}

}  // namespace veltra::test
