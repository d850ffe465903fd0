#pragma once
// What the station shows: its texts, the two file lists, the master's logo and
// the info panel. Called on the loop's thread only. A host without a window
// (the service) keeps the do-nothing defaults and implements only the info
// panel, which it prints; a desktop host overrides the rest.

#include <iostream>
#include <optional>
#include <string_view>

namespace veltra {

// Texts of the main window that the station sets.
enum class DisplayText {
  StationNo,
  UserType,
  Notice,
  ReceiveProgress,
  SendProgress,
  // Set by the one-second clock tick.
  Date,
  Time,
  LinkStatus,
  LineName,
};

// The status light's four pictures: two phases each while the link is up
// (green arrows) and while it is not (the no-entry sign, red and orange).
enum class StatusLight { UpFirst, UpSecond, DownRed, DownOrange };

// The file lists of the main window.
enum class DisplayList { Received, Sent };

class StationDisplay {
 public:
  virtual ~StationDisplay() = default;

  // The main window's life: shown at start-up, released at shutdown.
  virtual void SetUpMainWindow() {}
  virtual void ReleaseMainWindow() {}

  virtual void SetText(DisplayText /*which*/, std::string_view /*text*/) {}
  // Adds a name to a list and selects the list's first item.
  virtual void AddFile(DisplayList /*list*/, std::string_view /*name*/) {}
  // Repaints the texts after a group of SetText calls.
  virtual void RefreshTexts() {}
  // Draws the master's logo beside the status field.
  virtual void ShowLogo() {}

  // The clock tick's parts of the window: the status light, the buttons that
  // need the link (upload and old-file request), and the question sound that
  // repeats while the link is down.
  virtual void ShowStatusLight(StatusLight /*picture*/) {}
  virtual void EnableLinkButtons(bool /*enabled*/) {}
  virtual void PlayQuestionSound() {}

  // The info panel: one item per line, the newest at the end.
  virtual void AppendInfoLine(std::string_view line) = 0;
  // Scrolls so that the line at index is the first in view.
  virtual void SetInfoTopIndex(int /*index*/) {}
  // Width of a line in pixels, or nothing when it cannot be measured. A panel
  // that does not scroll sideways measures nothing as wide.
  virtual std::optional<int> MeasureInfoLine(std::string_view /*line*/) { return 0; }
  // How far the panel scrolls sideways, in pixels.
  virtual void SetInfoExtent(int /*pixels*/) {}

  // A note for whoever debugs the host, never shown to the operator.
  virtual void DebugNote(std::string_view text) { std::cerr << text << std::endl; }
};

}  // namespace veltra
