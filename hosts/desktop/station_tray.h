#pragma once
// The station in the desktop's tray and its desktop notifications. Where the
// desktop has a tray, the status light is the tray's icon, its tooltip names
// the line and the last file, and its menu shows the window or exits (with
// the exit question). The desktop's notification service is told of a new
// notice of the master, of a link down for more than a minute and of a file
// that failed. Without a tray nothing shows there, and the window behaves as
// it does without one.

#include <QObject>
#include <QPixmap>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace veltra::desktop {

// The freedesktop notification service, reached over the session bus (or
// the bus of the connection given).
class DesktopNotifier {
 public:
  explicit DesktopNotifier(QString connection = {}) : connection_(std::move(connection)) {}
  virtual ~DesktopNotifier() = default;
  // Sends the notification without waiting for an answer; false when no
  // notification service runs on the bus or can be started by it.
  virtual bool Notify(const QString& summary, const QString& body);

 private:
  QString connection_;  // empty: the session bus
};

// A link down this long is notified once.
inline constexpr std::chrono::seconds kLinkDownNotice{60};
// Failed files are notified at most this often: a file that keeps failing
// fails again after each pause.
inline constexpr std::chrono::seconds kFailureNoticePause{60};

class StationTray final : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Actions {
    std::function<void()> show_window;
    std::function<void()> exit;  // the exit question
  };

  StationTray(Actions actions, std::unique_ptr<DesktopNotifier> notifier, Clock clock = {});
  ~StationTray() override;

  // Whether the desktop has a tray, and so the icon shows there.
  bool available() const;
  QSystemTrayIcon& icon() { return *icon_; }
  QMenu& menu() { return *menu_; }

  void ShowLight(const QPixmap& light);
  void SetLine(const QString& line);
  void SetLastFile(const QString& name);
  // Each clock tick's link state.
  void SetLinkUp(bool up);
  void SetNotice(const QString& notice);
  // Each line of the info panel: the lines of failed files are notified.
  void NoteInfoLine(const QString& line);

 private:
  void UpdateToolTip();

  Actions actions_;
  std::unique_ptr<DesktopNotifier> notifier_;
  Clock clock_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* icon_ = nullptr;
  QString line_;
  QString last_file_;
  QString notice_;
  std::optional<std::chrono::steady_clock::time_point> down_since_;
  bool down_notified_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_failure_notice_;
};

// Whether an info panel line tells of a file that failed to arrive or to go.
bool IsFailedFileLine(const QString& line);

}  // namespace veltra::desktop
