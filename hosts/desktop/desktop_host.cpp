#include "hosts/desktop/desktop_host.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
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

DesktopHost::DesktopHost(HostOptions options)
    : HostSystem(options.no_set_clock),
      options_(std::move(options)), context_(std::make_unique<QObject>()), window_(std::make_unique<MainWindow>()) {
  const sigset_t close_signals = CloseSignals();
  signal_fd_.reset(signalfd(-1, &close_signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (signal_fd_.get() >= 0) {
    signal_notifier_ = new QSocketNotifier(signal_fd_.get(), QSocketNotifier::Read, context_.get());
    QObject::connect(signal_notifier_, &QSocketNotifier::activated, context_.get(), [this] { OnCloseSignal(); });
  }
  if (devices_.fd() >= 0) {
    device_notifier_ = new QSocketNotifier(devices_.fd(), QSocketNotifier::Read, context_.get());
    QObject::connect(device_notifier_, &QSocketNotifier::activated, context_.get(), [this] { OnDeviceActivity(); });
  }
  window_->SetCloseRequestHandler([this] {
    if (client_ != nullptr && !quitting_) client_->OnCloseRequest();
  });
}

DesktopHost::~DesktopHost() {
  MutexLock lock(posted_lock_);
  loop_gone_ = true;
}

int DesktopHost::Run(LoopClient& client) {
  client_ = &client;
  QTimer::singleShot(0, context_.get(), [this] { client_->OnStart(); });
  QApplication::exec();
  // Work behind the quit is dropped, as a closed window drops its messages;
  // the station shows the lines still logged itself.
  {
    MutexLock lock(posted_lock_);
    loop_gone_ = true;
  }
  for (auto& [id, timer] : timers_) timer->stop();
  client_ = nullptr;
  return status_;
}

void DesktopHost::Quit(int status) {
  quitting_ = true;
  status_ = status;
  // Leaves every loop, a dialog's included.
  QCoreApplication::exit(status);
}

bool DesktopHost::Post(std::function<void()> work) {
  MutexLock lock(posted_lock_);
  if (loop_gone_) return false;
  // Queued on the loop thread; invokeMethod may be called from any thread.
  return QMetaObject::invokeMethod(
      context_.get(),
      [this, work = std::move(work)] {
        if (!quitting_) work();
      },
      Qt::QueuedConnection);
}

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
  const auto found = timers_.find(timer);
  if (found != timers_.end()) found->second->stop();
}

void DesktopHost::OnCloseSignal() {
  signalfd_siginfo info{};
  bool any = false;
  while (read(signal_fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) any = true;
  if (!any || client_ == nullptr || quitting_) return;
  if (open_dialog_) {
    // The dialog's own caller must see it end before the station goes on.
    terminate_pending_ = true;
    open_dialog_->reject();
    return;
  }
  client_->OnTerminateRequest();
}

void DesktopHost::OnDeviceActivity() {
  if (devices_.TakeChanges() && client_ != nullptr && !quitting_) client_->OnDeviceChange();
}

int DesktopHost::RunModal(QDialog& dialog) {
  open_dialog_ = &dialog;
  const int result = dialog.exec();
  open_dialog_ = nullptr;
  if (terminate_pending_) {
    terminate_pending_ = false;
    QTimer::singleShot(0, context_.get(), [this] {
      if (client_ != nullptr && !quitting_) client_->OnTerminateRequest();
    });
  }
  return result;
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

void DesktopHost::SetText(DisplayText which, std::string_view text) { window_->SetText(which, FromUtf8(text)); }

void DesktopHost::AddFile(DisplayList list, std::string_view name) { window_->AddFile(list, FromUtf8(name)); }

void DesktopHost::AppendInfoLine(std::string_view line) {
  window_->AppendInfoLine(FromUtf8(line));
  // Also on standard output, as the service prints it, for whoever started
  // the window from a terminal.
  std::cout << line << std::endl;
}

std::optional<int> DesktopHost::MeasureInfoLine(std::string_view line) {
  return window_->MeasureInfoLine(FromUtf8(line));
}

BoxAnswer DesktopHost::ShowMessage(std::string_view text, std::string_view caption, BoxStyle style) {
  return RunMessageBox(window_.get(), text, caption, style, [this](QDialog& box) { return RunModal(box); });
}

void DesktopHost::RunConfigDialog() {
  const StationSettings settings = ReadConfig(IniFile::Load(LocalFileSystem(), kConfigPath)).conf;
  static_cast<void>(RunConfigurationDialog(settings, kConfigPath, LocalFileSystem(), config_boxes_, window_.get()));
}

PasswordAnswer DesktopHost::AskSystemPassword() {
  if (std::optional<PasswordAnswer> from_file = PasswordFromFile(options_, *this)) return std::move(*from_file);
  PasswordDialog dialog(window_.get());
  const bool accepted = RunModal(dialog) == QDialog::Accepted;
  SecretText typed = dialog.TakePassword();
  if (!accepted) return {PasswordEnd::Cancel, {}};
  return {PasswordEnd::Ok, std::move(typed)};
}

bool DesktopHost::OpenFile(const std::string& path) {
  // The path is one argument of the opener, never part of a shell command.
  return QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(path)});
}

}  // namespace veltra::desktop
