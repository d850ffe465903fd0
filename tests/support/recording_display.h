#pragma once
// A station display for tests: it keeps what the station shows and measures
// lines at a width the test chooses.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/station_display.h"
#include "tests/support/call_record.h"

namespace veltra::test {

class RecordingDisplay final : public StationDisplay {
 public:
  // Faults and measures the test chooses.
  bool measure_fails = false;
  int pixels_per_byte = 7;
  CallRecord* record = nullptr;

  void SetUpMainWindow() override { Note(record, "SetUpMainWindow"); }
  void ReleaseMainWindow() override { Note(record, "ReleaseMainWindow"); }
  void SetText(DisplayText which, std::string_view text) override;
  void AddFile(DisplayList list, std::string_view name) override;
  void RefreshTexts() override { Note(record, "RefreshTexts"); }
  void ShowLogo() override { ++logos; }
  void AppendInfoLine(std::string_view line) override;
  void SetInfoTopIndex(int index) override { top_index = index; }
  std::optional<int> MeasureInfoLine(std::string_view line) override;
  void SetInfoExtent(int pixels) override { extent = pixels; }
  void DebugNote(std::string_view text) override { debug_notes.emplace_back(text); }

  // Snapshots, safe from any thread.
  std::string Text(DisplayText which) const;
  std::vector<std::string> Files(DisplayList list) const;
  std::vector<std::string> Panel() const;

  int logos = 0;
  int top_index = 0;
  int extent = 0;
  std::vector<std::string> debug_notes;

 private:
  mutable Mutex mutex_;
  std::map<DisplayText, std::string> texts_ GUARDED_BY(mutex_);
  std::map<DisplayList, std::vector<std::string>> files_ GUARDED_BY(mutex_);
  std::vector<std::string> panel_ GUARDED_BY(mutex_);
};

}  // namespace veltra::test
