/*
 * Drives the station from start-up to exit on the window thread. OnInitDialog loads the
 * configuration, asks for the password, then starts the socket thread, the station data, the
 * timers and the send thread. From then on the host calls OnMessage and OnTimer while the two
 * threads run the link and the send passes. On exit StopRequested is set first, both threads are
 * joined, and only then are the link, window and transfers closed.
 */
#include "station/backup_dlg.h"

#include <pthread.h>

#include "config/config_file.h"
#include "config/gbk_text.h"
#include "config/station_data.h"
#include "security/tls_context.h"

namespace veltra {
namespace {

constexpr const char* kCaption = "Veltra";
constexpr const char* kNotConfigured =
    "    系统还没有进行设置，不能接收数据!  \n\n请进入参数设置对话框,设置参数! \n\n然后退出程序，重启......";
constexpr const char* kNoTimer = "系统资源紧缺，不能创建数据定时器！";
constexpr int kInfoPanelExtent = 700;
constexpr uint32_t kNotReadyPauseMs = 100;

// Linux takes at most 15 bytes for a thread name and refuses a longer one; "Socket Thread" has 13.
void NameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

CBackupDlg::CBackupDlg(WindowHost& host, Clock& clock) : host_(host), clock_(clock), log_(host, clock) {}

CBackupDlg::~CBackupDlg() {
  // Start-up can return early with the socket thread running, and destroying a joinable
  // std::thread terminates the process. After ConfirmExit the threads are no longer joinable and
  // EndThreads does nothing.
  StopRequested = 1;
  EndThreads();
}

void CBackupDlg::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_.VLog(format, args);
  va_end(args);
}

void CBackupDlg::LogFileOnly(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_.VLogFileOnly(format, args);
  va_end(args);
}

int CBackupDlg::OnInfoDump() { return log_.OnInfoDump(); }

// Only records the status and asks the window to close; the caller still has to return.
void CBackupDlg::Fail(int exit_status) {
  exit_status_ = exit_status;
  host_.CloseWindow(IDCANCEL);
}

int CBackupDlg::OnInitDialog() {
  host_.SetUpMainWindow();
  log_.FixLogDir();
  if (!LoadConfig()) {
    // Nothing is read back after the dialog: the process ends, so changed settings count from the
    // next start.
    host_.RunConfigDialog();
    exit_status_ = kExitCancelled;
    host_.ExitProcess(kExitCancelled);
    return 1;
  }
  InitOpenSsl();
  if (!SelectClientCertificate()) {
    Log("用户取消证书选择，退出！");
    Fail(kExitStartupFailed);
    return 1;
  }
  if (!AskSystemPassword()) {
    if (exit_status_ == kExitCancelled) return 1;  // the process has ended
    Log("登录失败，退出！");
    Fail(kExitStartupFailed);
    return 1;
  }
  StartSocketThread();
  if (StartStation() == 0) return 1;
  if (!host_.SetTimer(kClockTimer, kClockTimerMs) || !host_.SetTimer(kConnectionTimer, kConnectionTimerMs)) {
    host_.MessageBox(kNoTimer, kCaption, BoxStyle::Information);
    return -1;
  }
  if (!host_.SetTimer(kTokenTimer, kTokenTimerMs)) {
    host_.MessageBox(kNoTimer, kCaption, BoxStyle::Information);
    exit_status_ = kExitStartupFailed;
    host_.CloseWindow(-1);
    return 0;
  }
  // Started last, so none of the early returns above leaves a send thread behind.
  StartSendThread();
  host_.SetInfoPanelExtent(kInfoPanelExtent);
  return 1;
}

bool CBackupDlg::LoadConfig() {
  ConfigReading reading = ReadConfig(IniFile::Load(kConfigPath));
  ConfStr = std::move(reading.conf);
  // The note goes in as an argument, so a percent sign in it is not taken as a format.
  for (const std::string& note : reading.notes) Log("%s", note.c_str());
  // Cleared before the address check, so an unconfigured station is left with an empty list and
  // index 0.
  ServerList.clear();
  CurrentServer = 0;
  if (ConfStr.IPNu.empty()) {
    host_.MessageBox(kNotConfigured, kCaption, BoxStyle::Warning);
    return false;
  }
  ServerList = BuildServerList(ConfStr);
  return true;
}

bool CBackupDlg::AskSystemPassword() {
  PasswordAnswer answer = host_.AskSystemPassword();
  if (answer.end == PasswordEnd::Cancel) {
    // Set before the call: should the host's ExitProcess return, OnInitDialog tells a cancel from
    // a failed login by this status.
    exit_status_ = kExitCancelled;
    host_.ExitProcess(kExitCancelled);
    return false;
  }
  if (answer.end != PasswordEnd::Ok) return false;
  const std::optional<std::string> wire = Utf8ToGbk(answer.text);
  // The limit counts GBK bytes, not UTF-8 ones: "密码" is 6 bytes in UTF-8 but 4 in GBK. Text that
  // does not convert is refused too, while the stored password stays UTF-8.
  if (!wire || wire->size() > kMaxSystemPassword) {
    Log("系统密码不能超过%d个字符!", static_cast<int>(kMaxSystemPassword));
    return false;
  }
  SystemPassword = std::move(answer.text);
  return true;
}

// The qualifier is needed: a plain InitStationData would find this member instead of the free
// function.
bool CBackupDlg::InitStationData() { return veltra::InitStationData(ConfStr, log_, host_, clock_); }

int CBackupDlg::StartStation() {
  if (!InitStationData()) {
    Log("数据初始化失败");
    host_.MessageBox("数据初始化失败！系统无法正常运行", kCaption, BoxStyle::Information);
    return 0;
  }
  return StartFirstConnection();
}

void CBackupDlg::OnMessage(uint32_t message, intptr_t wparam, intptr_t /*lparam*/) {
  if (message == WM_INFODUMP) {
    OnInfoDump();
  } else if (message == WM_LINK_EVENT) {
    OnLinkEvent(static_cast<int>(wparam));
  }
}

void CBackupDlg::OnTimer(int id) {
  switch (id) {
    case kClockTimer:
      OnClockTimer();
      break;
    case kConnectionTimer:
      ConnectionTimer();
      break;
    default:
      CheckToken();
      break;
  }
}

void CBackupDlg::ConfirmExit() {
  if (host_.MessageBox(" 您肯定需要退出Veltra系统吗？   \n\n", "Veltra系统", BoxStyle::QuestionOkCancel) != IDOK) {
    return;
  }
  // Must come before EndThreads: the Send Thread's loop ends only on this flag, so its join would
  // otherwise not return.
  StopRequested = 1;
  EndThreads();
  CloseStation();
  Log("谢谢使用Mordane公司Veltra系统..再见!");
  Log("   ");
  exit_status_ = kExitNormal;
  host_.CloseWindow(IDCANCEL);
}

void CBackupDlg::EndThreads() {
  // The Send Thread reads the flag only after a sleep, so this join can last until the current one
  // ends.
  if (send_thread_.joinable()) send_thread_.join();
  if (socket_thread_.joinable()) {
    // The socket thread ends when Run returns, so the link is stopped before the join.
    link_.Stop();
    socket_thread_.join();
  }
}

void CBackupDlg::CloseStation() {
  host_.KillTimer(kClockTimer);
  host_.KillTimer(kConnectionTimer);
  link_.Close(false, 0);
  host_.ReleaseMainWindow();
  CloseTransfers();
}

void CBackupDlg::StartSocketThread() {
  socket_thread_ = std::thread([this] {
    NameThisThread("Socket Thread");
    link_.Run();
  });
}

void CBackupDlg::StartSendThread() {
  send_thread_ = std::thread([this] {
    NameThisThread("Send Thread");
    SendThreadMain();
  });
}

void CBackupDlg::SendThreadMain() {
  for (;;) {
    clock_.Sleep(passInterval);
    if (StopRequested) return;
    if (LinkState != kLinkUp || MasterReady != 1) {
      // A pass that is not ready costs this pause plus the next passInterval, and the flag is read
      // again before any sending.
      clock_.Sleep(kNotReadyPauseMs);
      continue;
    }
    SendCycle();
  }
}

// The steps below belong to the connection, the file work, the credentials
// and the status display; until those exist they succeed and do nothing.

bool CBackupDlg::InitOpenSsl() { return veltra::InitOpenSsl(true); }

bool CBackupDlg::SelectClientCertificate() { return true; }

int CBackupDlg::StartFirstConnection() {
  // As long as this is not kLinkUp, the Send Thread only pauses and never reaches SendCycle.
  LinkState = kLinkDown;
  if (ServerList.empty()) Log("没有配置任何服务器，无法建立连接，系统退出！");
  // Any value but 0 lets OnInitDialog go on to the timers; 0 is what StartStation returns for
  // failed data.
  return 3;
}

void CBackupDlg::ConnectionTimer() {}
void CBackupDlg::CheckToken() {}
void CBackupDlg::OnClockTimer() {}
void CBackupDlg::OnLinkEvent(int /*error*/) {}
void CBackupDlg::SendCycle() {}
void CBackupDlg::CloseTransfers() {}

}  // namespace veltra
