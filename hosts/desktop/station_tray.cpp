/*
 * Turns what the host reports about the station into a tray icon, a tooltip and desktop
 * notifications. Line and file name are kept so that the tooltip can be rebuilt whole, while link
 * state, notice and info lines each pass a filter that holds back repeats before they reach the
 * notifier. The link and failure filters read the same clock but keep separate times. Menu and
 * icon clicks leave through the two callbacks. A notification that could not be sent is not tried
 * again.
 */
#include "hosts/desktop/station_tray.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QVariantMap>
#include <optional>

namespace veltra::desktop {
namespace {

constexpr const char* kTitle = "Veltra系统";

}  // namespace

bool DesktopNotifier::Notify(const QString& summary, const QString& body) {
  // A connection name only looks up a connection already opened under it with connectToBus; an
  // unknown name gives one that is not connected, and so false.
  QDBusConnection bus = connection_.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(connection_);
  const QString service = QStringLiteral("org.freedesktop.Notifications");
  if (!bus.isConnected()) return false;
  // Many desktops start their notification daemon only when it is first
  // called: the bus starts a service it can activate on the call itself.
  QDBusConnectionInterface& names = *bus.interface();
  if (!names.isServiceRegistered(service) && !names.activatableServiceNames().value().contains(service)) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"), service,
                                                     QStringLiteral("Notify"));
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
  call << QStringLiteral("veltra-station") << 0u << QStringLiteral("veltra-station") << summary << body
       << QStringList() << QVariantMap() << -1;
  // True means the message was queued, not that a daemon showed it.
  return bus.send(call);
}

StationTray::StationTray(Actions actions, std::unique_ptr<DesktopNotifier> notifier, Clock clock)
    : actions_(std::move(actions)),
      notifier_(std::move(notifier)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      menu_(std::make_unique<QMenu>()) {
  menu_->setObjectName(QStringLiteral("trayMenu"));
  QAction* show = menu_->addAction(QStringLiteral("显示窗口(&S)"));
  show->setObjectName(QStringLiteral("trayShowWindow"));
  connect(show, &QAction::triggered, this, [this] { actions_.show_window(); });
  menu_->addSeparator();
  QAction* exit = menu_->addAction(QStringLiteral("退出系统(&X)"));
  exit->setObjectName(QStringLiteral("trayExit"));
  connect(exit, &QAction::triggered, this, [this] { actions_.exit(); });

  icon_ = new QSystemTrayIcon(QIcon(QStringLiteral(":/pictures/program.svg")), this);
  icon_->setContextMenu(menu_.get());
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) actions_.show_window();
  });
  UpdateToolTip();
  // Without a tray the icon object still exists unshown, so the setters need no check of their
  // own.
  if (available()) icon_->show();
}

StationTray::~StationTray() = default;

bool StationTray::available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void StationTray::ShowLight(const QPixmap& light) { icon_->setIcon(QIcon(light)); }

void StationTray::SetLine(const QString& line) {
  if (line == line_) return;
  line_ = line;
  UpdateToolTip();
}

void StationTray::SetLastFile(const QString& name) {
  last_file_ = name;
  UpdateToolTip();
}

void StationTray::SetLinkUp(bool up) {
  if (up) {
    down_since_.reset();
    down_notified_ = false;
    return;
  }
  const auto now = clock_();
  // The first down tick starts the count and later ones leave it: down at 0 s, a tick at 59 s
  // stays silent and one at 60 s notifies.
  if (!down_since_) down_since_ = now;
  if (down_notified_ || now - *down_since_ < kLinkDownNotice) return;
  down_notified_ = true;
  static_cast<void>(notifier_->Notify(QString::fromUtf8(kTitle), QStringLiteral("与主站的连接已中断超过1分钟")));
}

void StationTray::SetNotice(const QString& notice) {
  if (notice == notice_) return;
  // Stored even when blank, so a notice that is cleared and then set again counts as new.
  notice_ = notice;
  if (!notice.trimmed().isEmpty()) static_cast<void>(notifier_->Notify(QStringLiteral("主站特别提示"), notice));
}

void StationTray::NoteInfoLine(const QString& line) {
  if (!IsFailedFileLine(line)) return;
  const auto now = clock_();
  if (last_failure_notice_ && now - *last_failure_notice_ < kFailureNoticePause) return;
  // Set only when a notification goes out: the pause runs from the last one sent, and failures
  // held back do not extend it.
  last_failure_notice_ = now;
  static_cast<void>(notifier_->Notify(QStringLiteral("文件传输失败"), line));
}

void StationTray::UpdateToolTip() {
  QString tip = QString::fromUtf8(kTitle);
  if (!line_.isEmpty()) tip += QLatin1Char('\n') + line_;
  if (!last_file_.isEmpty()) tip += QStringLiteral("\n最近的文件：") + last_file_;
  icon_->setToolTip(tip);
}

// The station's own lines for a download that failed ("文件N第2次接收失败",
// "...接收失败，稍后重新接收!", "文件N接收失败：...") and for an upload that
// could not go ("发送文件失败!").
bool IsFailedFileLine(const QString& line) {
  return line.contains(QStringLiteral("接收失败")) || line.contains(QStringLiteral("发送文件失败"));
}

}  // namespace veltra::desktop
