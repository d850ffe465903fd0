#pragma once
// The window seen from the core: everything the station asks of its host
// (the desktop window, the headless service, or a test double). The core never
// reaches a window system, a terminal or the process by any other way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltra {

// Window messages posted to the window thread.
inline constexpr uint32_t WM_INFODUMP = 0x501;
inline constexpr uint32_t WM_LINK_EVENT = 0x600;
// A device was added or removed; wparam 7: the device nodes changed.
inline constexpr uint32_t WM_DEVICECHANGE = 0x0219;
inline constexpr intptr_t DBT_DEVNODES_CHANGED = 7;

// Timers of the main window.
inline constexpr int kClockTimer = 1;       // 1000 ms
inline constexpr int kConnectionTimer = 2;  // 100 ms
inline constexpr int kTokenTimer = 3;       // 180 s

// Dialog results, with the numbers of the platform's dialog boxes.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

enum class BoxStyle {
  Information,       // OK button
  Warning,           // OK button, warning icon
  Error,             // OK button, error icon
  QuestionOkCancel,  // OK and Cancel buttons, question icon
};

// How the system password dialog ended.
enum class PasswordEnd { Ok, Cancel, Other };
struct PasswordAnswer {
  PasswordEnd end = PasswordEnd::Other;
  std::string text;  // UTF-8, meaningful only with Ok
};

// Texts of the main window that the core sets.
enum class DisplayText { StationNo, UserType, Notice, ReceiveProgress, SendProgress };

// The lists of the main window.
enum class FileListBox { Received, Sent };

// The side of the station that the host drives: it is called on the window
// thread only.
class Window {
 public:
  virtual ~Window() = default;
  // Start-up of the window; the result is the start-up's own (1, 0 or -1).
  virtual int OnInitDialog() = 0;
  virtual void OnMessage(uint32_t message, intptr_t wparam, intptr_t lparam) = 0;
  virtual void OnTimer(int id) = 0;
  // The window's close request (the close box, the EXIT button, a signal).
  virtual void OnCloseRequest() = 0;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Runs the window until it is closed: OnInitDialog first, then messages and
  // timers on this (the window) thread. Returns the result given to CloseWindow.
  virtual int RunModal(Window& window) = 0;
  // Ends RunModal once the current message has been handled.
  virtual void CloseWindow(int result) = 0;
  // Ends the process at once, without any clean-up.
  virtual void ExitProcess(int status) = 0;

  // Any thread. False when the message cannot be posted (window gone).
  virtual bool PostMessage(uint32_t message, intptr_t wparam, intptr_t lparam) = 0;
  virtual bool SetTimer(int id, uint32_t milliseconds) = 0;
  virtual void KillTimer(int id) = 0;

  virtual int MessageBox(std::string_view text, std::string_view caption, BoxStyle style) = 0;
  virtual PasswordAnswer AskSystemPassword() = 0;
  virtual void RunConfigDialog() = 0;

  // Main window.
  virtual void SetUpMainWindow() = 0;
  virtual void ReleaseMainWindow() = 0;
  // Any thread: the host shows texts and list items on its window thread.
  virtual void SetDisplayText(DisplayText which, std::string_view text) = 0;
  // Adds a name to a list and selects the list's first item.
  virtual void AddListItem(FileListBox list, std::string_view name) = 0;
  virtual void RefreshTexts() = 0;
  // Draws the master's logo once beside the status field.
  virtual void DrawLogo() = 0;

  // The info panel (a list box, one item per line).
  virtual void InfoPanelAppend(std::string_view line) = 0;
  virtual int InfoPanelCount() = 0;
  virtual void InfoPanelSetTopIndex(int index) = 0;
  // Width of a line in pixels, or nothing when it cannot be measured.
  virtual std::optional<int> InfoPanelTextWidth(std::string_view line) = 0;
  virtual int InfoPanelExtent() = 0;
  virtual void SetInfoPanelExtent(int pixels) = 0;
  virtual void DebugOutput(std::string_view text) = 0;

  // Opens a received file with the desktop's opener; false when nothing was
  // opened (the headless host never opens anything).
  virtual bool OpenFile(const std::string& path) = 0;
  // True when something else keeps the system clock (a synchronised time
  // service, or the operator's choice), so the station leaves it alone.
  virtual bool IsClockKept() = 0;
  // Sets the system clock to the instant (seconds since 1970 UTC); 0 or the
  // system's error code.
  virtual int SetSystemClock(int64_t utc_seconds) = 0;
};

}  // namespace veltra
