/*
 * Runs the station's event loop on Qt and passes events to its LoopClient: start, timers, device
 * changes, close requests and signals. Calls in the other direction update the main window and the
 * tray icon together. context_ receives posted work and owns the notifiers and timers. Once Quit
 * has set quitting_, timers, device changes and close requests no longer reach the client. Modal
 * dialogs go through RunModal, which lets SIGINT or SIGTERM end the station from within a nested
 * loop.
 */
#include "hosts/desktop/desktop_host.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "config/config_file.h"
#include "config/ini_file.h"
#include "hosts/desktop/dialogs/configuration_dialog.h"
#include "hosts/desktop/password_dialog.h"

namespace veltra::desktop {
namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// The base class is initialised before the members, so no_set_clock is read before options is
// moved from. Both close signals must already be blocked in the process, or they would not be
// delivered through the descriptor opened here.
DesktopHost::DesktopHost(HostOptions options, std::unique_ptr<DesktopNotifier> notifier)
    : HostSystem(options.no_set_clock),
      options_(std::move(options)),
      context_(std::make_unique<QObject>()),
      window_(std::make_unique<MainWindow>()),
      tray_(std::make_unique<StationTray>(
          StationTray::Actions{[this] { ShowWindow(); },
                               [this] {
                                 if (client_ != nullptr && !quitting_) client_->OnCloseRequest();
                               }},
          notifier ? std::move(notifier) : std::make_unique<DesktopNotifier>())) {
  const sigset_t close_signals = CloseSignals();
  // Non-blocking, because OnCloseSignal reads until nothing is left.
  signal_fd_.reset(signalfd(-1, &close_signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (signal_fd_.get() >= 0) {
    signal_notifier_ = new QSocketNotifier(signal_fd_.get(), QSocketNotifier::Read, context_.get());
    QObject::connect(signal_notifier_, &QSocketNotifier::activated, context_.get(), [this] { OnCloseSignal(); });
  }
  if (devices_.fd() >= 0) {
    device_notifier_ = new QSocketNotifier(devices_.fd(), QSocketNotifier::Read, context_.get());
    QObject::connect(device_notifier_, &QSocketNotifier::activated, context_.get(), [this] { OnDeviceActivity(); });
  }
  // client_ is set only while Run is executing, so a close request before or after it is ignored.
  window_->SetCloseRequestHandler([this] {
    if (client_ != nullptr && !quitting_) client_->OnCloseRequest();
  });
  window_->SetCloseBoxHandler([this] { OnCloseBox(); });
  window_->SetModalRunner([this](QDialog& dialog) { return RunModal(dialog); });
}

DesktopHost::~DesktopHost() {
  // Covers a host whose Run was never called; after Run the flag is already set.
  MutexLock lock(posted_lock_);
  loop_gone_ = true;
}

int DesktopHost::Run(LoopClient& client) {
  client_ = &client;
  // Queued so that OnStart runs inside the event loop, where Quit takes effect; an exit() before
  // exec() would be lost.
  QTimer::singleShot(0, context_.get(), [this] { client_->OnStart(); });
  QApplication::exec();
  // Work behind the quit is dropped, as a closed window drops its messages;
  // the station shows the lines still logged itself.
  {
    MutexLock lock(posted_lock_);
    // From here on Post refuses work, which tells other threads that nobody will run it.
    loop_gone_ = true;
  }
  for (auto& [id, timer] : timers_) timer->stop();
  client_ = nullptr;
  return status_;
}

// The flag is set before the loops are left, so that events still delivered on the way out do not
// call the client.
void DesktopHost::Quit(int status) {
  quitting_ = true;
  status_ = status;
  // Leaves every loop, a dialog's included.
  QCoreApplication::exit(status);
}

bool DesktopHost::Post(std::function<void()> work) {
  // The lock is held across the queueing, so loop_gone_ cannot change between the test and the
  // call. A true result means queued, not executed: work that comes up after Quit is dropped by
  // the check inside.
  MutexLock lock(posted_lock_);
  if (loop_gone_) return false;
  // Queued on the loop thread; invokeMethod may be called from any thread.
  return QMetaObject::invokeMethod(
      context_.get(),
      [this, work = std::move(work)] {
        if (!quitting_ || draining_) work();
      },
      Qt::QueuedConnection);
}

// Each LoopTimer gets one QTimer, made on first use. Starting it again while it runs restarts it
// with the new interval.
bool DesktopHost::StartTimer(LoopTimer timer, std::chrono::milliseconds interval) {
  QTimer*& qtimer = timers_[timer];
  if (qtimer == nullptr) {
    qtimer = new QTimer(context_.get());
    qtimer->setTimerType(Qt::CoarseTimer);
    QObject::connect(qtimer, &QTimer::timeout, context_.get(), [this, timer] {
      if (client_ != nullptr && !quitting_) client_->OnTimer(timer);
    });
  }
  qtimer->start(interval);
  return qtimer->isActive();
}

void DesktopHost::StopTimer(LoopTimer timer) {
  // Stopping a timer that was never started does nothing.
  const auto found = timers_.find(timer);
  if (found != timers_.end()) found->second->stop();
}

// Reads all pending signals, so a SIGINT and a SIGTERM that arrive together make one request.
// Without a dialog the client is told at once. With dialogs open, the request waits until the
// innermost exec() has returned.
void DesktopHost::OnCloseSignal() {
  signalfd_siginfo info{};
  bool any = false;
  while (read(signal_fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) any = true;
  if (!any || client_ == nullptr || quitting_) return;
  if (open_dialogs_.empty()) {
    client_->OnTerminateRequest();
    return;
  }
  // The innermost dialog's RunModal ends the station once it has closed.
  terminate_pending_ = true;
  // From the innermost outward. reject() only asks a loop to end; exec() returns after this
  // handler has. Entries that have become null are skipped.
  for (auto dialog = open_dialogs_.rbegin(); dialog != open_dialogs_.rend(); ++dialog) {
    if (*dialog) (*dialog)->reject();
  }
}

void DesktopHost::OnDeviceActivity() {
  // TakeChanges stands first so that it runs even when there is no client to tell.
  if (devices_.TakeChanges() && client_ != nullptr && !quitting_) client_->OnDeviceChange();
}

// Keeps the stack of open dialogs that OnCloseSignal closes. After a signal this does not return,
// so the caller never sees the forced rejection; AskSystemPassword, for one, would otherwise
// report it as the operator's Cancel.
int DesktopHost::RunModal(QDialog& dialog) {
  open_dialogs_.emplace_back(&dialog);
  const int result = dialog.exec();
  open_dialogs_.pop_back();
  if (terminate_pending_) EndAfterCloseSignal();
  return result;
}

void DesktopHost::EndAfterCloseSignal() {
  // client_ is set here, since OnCloseSignal sets terminate_pending_ only with a client, and the
  // dialog runs inside Run.
  client_->OnTerminateRequest();
  // The shutdown's lines were posted to the panel behind its quit.
  draining_ = true;
  // Delivers the queued work now, as control does not go back to the main loop. draining_ must be
  // set before, or Post's check would drop the lines because of quitting_.
  QCoreApplication::sendPostedEvents(context_.get(), QEvent::MetaCall);
  EndProcess(status_);
}

void DesktopHost::OnCloseBox() {
  // Hides the window only when a tray icon exists to bring it back and the handler agrees;
  // otherwise the close box is an ordinary close request.
  if (close_to_tray_ && tray_->available() && close_to_tray_()) {
    window_->hide();
    return;
  }
  if (client_ != nullptr && !quitting_) client_->OnCloseRequest();
}

void DesktopHost::ShowWindow() {
  window_->showNormal();
  window_->raise();
  window_->activateWindow();
}

void DesktopHost::SetUpMainWindow() {
  // The window opens at the screen's top-left corner.
  window_->move(0, 0);
  window_->show();
}

void DesktopHost::ReleaseMainWindow() {
  window_->AllowClose();
  window_->close();
}

void DesktopHost::SetText(DisplayText which, std::string_view text) {
  const QString shown = FromUtf8(text);
  // The window gets every text; the tray shows only the line name and the notice.
  window_->SetText(which, shown);
  if (which == DisplayText::LineName) tray_->SetLine(shown);
  if (which == DisplayText::Notice) tray_->SetNotice(shown);
}

void DesktopHost::AddFile(DisplayList list, std::string_view name) {
  window_->AddFile(list, FromUtf8(name));
  tray_->SetLastFile(FromUtf8(name));
}

void DesktopHost::ShowStatusLight(StatusLight picture) {
  window_->ShowStatusLight(picture);
  // The tray takes its picture from the window, so the window has to be updated first.
  tray_->ShowLight(window_->LightPicture());
}

void DesktopHost::EnableLinkButtons(bool enabled) {
  window_->EnableLinkButtons(enabled);
  tray_->SetLinkUp(enabled);
}

void DesktopHost::AppendInfoLine(std::string_view line) {
  window_->AppendInfoLine(FromUtf8(line));
  tray_->NoteInfoLine(FromUtf8(line));
  // Also on standard output, as the service prints it, for whoever started
  // the window from a terminal.
  std::cout << line << std::endl;
}

std::optional<int> DesktopHost::MeasureInfoLine(std::string_view line) {
  return window_->MeasureInfoLine(FromUtf8(line));
}

BoxAnswer DesktopHost::ShowMessage(std::string_view text, std::string_view caption, BoxStyle style) {
  return boxes_.Show(window_.get(), text, caption, style);
}

BoxAnswer DesktopHost::HostBoxes::Show(QWidget* parent, std::string_view text, std::string_view caption,
                                       BoxStyle style) {
  // Message boxes take the same way as the other dialogs, so a close signal can end them too.
  return RunMessageBox(parent, text, caption, style, [this](QDialog& box) { return host_.RunModal(box); });
}

// No settings run yet: the station is not configured and ends after it.
void DesktopHost::RunConfigDialog() {
  static_cast<void>(RunConfigurationDialog(std::nullopt, kConfigPath, LocalFileSystem(), boxes_, window_.get()));
}

PasswordAnswer DesktopHost::AskSystemPassword() {
  // An answer from the file is final, even a Cancel after a refused file; the dialog appears only
  // when no file was named.
  if (std::optional<PasswordAnswer> from_file = PasswordFromFile(options_, *this)) return std::move(*from_file);
  PasswordDialog dialog(window_.get());
  const bool accepted = RunModal(dialog) == QDialog::Accepted;
  // The text is taken out of the dialog in either case, and a rejected entry is then dropped.
  SecretText typed = dialog.TakePassword();
  if (!accepted) return {PasswordEnd::Cancel, {}};
  return {PasswordEnd::Ok, std::move(typed)};
}

bool DesktopHost::OpenFile(const std::string& path) {
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) {
    ShowOpenFailure(path, QStringLiteral("找不到打开文件的程序xdg-open（请安装xdg-utils）"));
    return false;
  }
  // The path is one argument of the opener, never part of a shell command.
  QProcess process;
  process.setProgram(opener);
  process.setArguments({QString::fromStdString(path)});
  // True means that the opener was started, not that it could show the file. Detached, it may
  // outlive the station.
  if (process.startDetached()) return true;
  ShowOpenFailure(path, process.errorString());
  return false;
}

// One box, its text replaced by the latest failure; it does not wait for
// the operator, since the station goes on meanwhile. The opener runs on the
// station's file-work thread, so the box is made on the window's thread.
void DesktopHost::ShowOpenFailure(const std::string& path, const QString& reason) {
  // Both arguments are filled in by one call, so a "%2" within the path is not replaced by the
  // reason.
  const QString text = QStringLiteral("通知文件%1无法打开：%2").arg(QString::fromStdString(path), reason);
  std::cerr << text.toStdString() << std::endl;
  // Runs at once on the window's thread and is queued from any other. The text is captured by
  // value because the caller may have returned by then.
  QMetaObject::invokeMethod(context_.get(), [this, text] { ShowOpenFailureBox(text); }, Qt::AutoConnection);
}

void DesktopHost::ShowOpenFailureBox(const QString& text) {
  // Closing the box deletes it, and a later failure then makes a new one. This relies on
  // open_failure_ becoming null at that moment.
  if (!open_failure_) {
    open_failure_ = new QMessageBox(QMessageBox::Warning, QString::fromUtf8(kDefaultCaption), text, QMessageBox::Ok,
                                    window_.get());
    open_failure_->setObjectName(QStringLiteral("openFailureBox"));
    open_failure_->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal and not run through RunModal, so it is no entry in open_dialogs_ and does not
    // delay a close signal.
    open_failure_->setModal(false);
    open_failure_->button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
  }
  open_failure_->setText(text);
  open_failure_->show();
}

}  // namespace veltra::desktop
