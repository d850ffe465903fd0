#include "station/station.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>

#include "config/config_file.h"
#include "text/gbk_text.h"
#include "station/station_data.h"
#include "link/link_packets.h"
#include "credentials/pkcs11_errors.h"
#include "credentials/scripted_credential_dialogs.h"
#include "tls/tls_context.h"

namespace veltra {
namespace {

constexpr const char* kCaption = "Veltra";
constexpr const char* kNotConfigured =
    "    系统还没有进行设置，不能接收数据!  \n\n请进入参数设置对话框,设置参数! \n\n然后退出程序，重启......";
constexpr const char* kNoTimer = "系统资源紧缺，不能创建数据定时器！";
constexpr int kInfoPanelExtent = 700;
constexpr uint32_t kNotReadyPauseMs = 100;
constexpr const char* kCipherTablePath = "../cfg/cipher-table";

void NameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

KeyStoreSettings NoKeyStores() {
  KeyStoreSettings none;
  none.pkcs11_module.clear();
  none.personal_store.clear();
  return none;
}

}  // namespace

Station::Station(WindowHost& host, Clock& clock) : Station(host, clock, nullptr, NoKeyStores()) {}

Station::Station(WindowHost& host, Clock& clock, CredentialDialogs& dialogs, KeyStoreSettings stores)
    : Station(host, clock, &dialogs, std::move(stores)) {}

Station::Station(WindowHost& host, Clock& clock, CredentialDialogs* dialogs, KeyStoreSettings stores)
    : host_(host),
      clock_(clock),
      own_dialogs_(dialogs == nullptr ? std::make_unique<ScriptedCredentialDialogs>(CredentialChoice{}, host)
                                      : nullptr),
      dialogs_(dialogs != nullptr ? *dialogs : *own_dialogs_),
      key_stores_(std::move(stores)),
      log_(host, clock),
      link_(clock, log_, LinkState, cipher_table_, *this),
      control_(log_, host, MasterReady),
      file_receiver_(transfers_, ConfStr, *this, *this, host, log_, clock),
      upload_preparation_(transfers_, ConfStr, *this, log_, clock),
      file_uploader_(transfers_, ConfStr, upload_rate_, *this, *this, log_, [this] { return log_.DayFilePath(); }),
      pass_scheduler_(upload_rate_),
      connection_timer_(log_) {}

Station::~Station() {
  StopRequested = 1;
  EndThreads();
}

void Station::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_.Write(LogScope::PanelAndFile, FormatV(format, args));
  va_end(args);
}

void Station::LogFileOnly(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_.Write(LogScope::FileOnly, FormatV(format, args));
  va_end(args);
}

int Station::OnInfoDump() { return log_.OnInfoDump(); }

void Station::Fail(int exit_status) {
  exit_status_ = exit_status;
  host_.CloseWindow(IDCANCEL);
}

int Station::OnInitDialog() {
  host_.SetUpMainWindow();
  log_.FixLogDir();
  if (!LoadConfig()) {
    host_.RunConfigDialog();
    exit_status_ = kExitCancelled;
    host_.ExitProcess(kExitCancelled);
    return 1;
  }
  InitOpenSsl();
  if (!SelectClientCertificate()) {
    Log("%s", kCertificateChoiceCancelledLine);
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
  StartSendThread();
  host_.SetInfoPanelExtent(kInfoPanelExtent);
  return 1;
}

bool Station::LoadConfig() {
  ConfigReading reading = ReadConfig(IniFile::Load(kConfigPath));
  ConfStr = std::move(reading.conf);
  for (const std::string& note : reading.notes) Log("%s", note.c_str());
  ServerList.clear();
  CurrentServer = 0;
  if (ConfStr.station_no.empty()) {
    host_.MessageBox(kNotConfigured, kCaption, BoxStyle::Warning);
    return false;
  }
  ServerList = BuildServerList(ConfStr);
  cipher_table_ = LoadCipherTable(kCipherTablePath, log_);
  return true;
}

bool Station::AskSystemPassword() {
  PasswordAnswer answer = host_.AskSystemPassword();
  if (answer.end == PasswordEnd::Cancel) {
    exit_status_ = kExitCancelled;
    host_.ExitProcess(kExitCancelled);
    return false;
  }
  if (answer.end != PasswordEnd::Ok) return false;
  const std::optional<std::string> wire = Utf8ToGbk(answer.text);
  if (!wire || wire->size() > kMaxSystemPassword) {
    Log("系统密码不能超过%d个字符!", static_cast<int>(kMaxSystemPassword));
    return false;
  }
  SystemPassword = std::move(answer.text);
  return true;
}

bool Station::InitStationData() { return veltra::InitStationData(ConfStr, log_, host_, clock_); }

int Station::StartStation() {
  if (!InitStationData()) {
    Log("数据初始化失败");
    host_.MessageBox("数据初始化失败！系统无法正常运行", kCaption, BoxStyle::Information);
    return 0;
  }
  return StartFirstConnection();
}

void Station::OnMessage(uint32_t message, intptr_t wparam, intptr_t /*lparam*/) {
  if (message == WM_INFODUMP) {
    OnInfoDump();
  } else if (message == WM_LINK_EVENT) {
    OnLinkEvent(static_cast<int>(wparam));
  } else if (message == WM_DEVICECHANGE && wparam == DBT_DEVNODES_CHANGED) {
    CheckToken();
  }
}

void Station::OnTimer(int id) {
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

void Station::ConfirmExit() {
  if (host_.MessageBox(" 您肯定需要退出Veltra系统吗？   \n\n", "Veltra系统", BoxStyle::QuestionOkCancel) != IDOK) {
    return;
  }
  StopRequested = 1;
  EndThreads();
  CloseStation();
  Log("谢谢使用Mordane公司Veltra系统..再见!");
  Log("   ");
  exit_status_ = kExitNormal;
  host_.CloseWindow(IDCANCEL);
}

void Station::EndThreads() {
  if (send_thread_.joinable()) send_thread_.join();
  if (socket_thread_.joinable()) {
    link_.Stop();
    socket_thread_.join();
  }
}

void Station::CloseStation() {
  host_.KillTimer(kClockTimer);
  host_.KillTimer(kConnectionTimer);
  link_.Close(false, 0);
  host_.ReleaseMainWindow();
  CloseTransfers();
}

void Station::StartSocketThread() {
  socket_thread_ = std::thread([this] {
    NameThisThread("Socket Thread");
    link_.Run();
  });
}

void Station::StartSendThread() {
  send_thread_ = std::thread([this] {
    NameThisThread("Send Thread");
    SendThreadMain();
  });
}

void Station::SendThreadMain() {
  for (;;) {
    // Passes keep to deadlines passInterval apart, so a pass's own work does
    // not slow the upload below the master's rate.
    clock_.Sleep(pass_scheduler_.WaitBefore(clock_.TickCount()));
    if (StopRequested) return;
    if (LinkState != veltra::LinkState::Up || MasterReady != 1) {
      clock_.Sleep(kNotReadyPauseMs);
      continue;
    }
    SendCycle();
  }
}

int Station::StartFirstConnection() {
  LinkState = veltra::LinkState::Down;
  TlsSettings settings;
  settings.exe_dir = ExecutableDir();
  settings.min_version = ConfStr.tls_min_version;
  const SSL_CTX_Ptr context = InitTlsContext(credential_.ForTls(), settings, log_);
  if (!context) return 0;
  link_.SetContext(context);
  link_.SetIdleInterval(kLinkIdleIntervalMs);
  link_.SetReceiveTimeout(kLinkReceiveTimeoutMs);
  link_.SetSendQueueLimit(kLinkSendQueueLimit);
  link_.SetSendLowWater(kLinkSendLowWater);
  if (const int error = link_.CreateEvents(); error != 0) {
    Log("TCP SOCKET 创建失败,ErrorNo:%d 系统退出", error);
    link_.Close(false, 0);
    return 0;
  }
  if (ServerList.empty()) {
    Log("没有配置任何服务器，无法建立连接，系统退出！");
    return 3;
  }
  ConnectCurrentServer();
  return 3;
}

int Station::Reconnect() {
  MasterReady = 0;
  ResetTransfers();
  if (link_.IsConnecting()) return 0;
  if (CurrentServer >= ServerList.size()) CurrentServer = 0;
  if (ServerList.empty()) return 0;
  Log("===============");
  ConnectCurrentServer();
  return 0;
}

bool Station::ConnectCurrentServer() {
  const ServerEntry& server = ServerList[CurrentServer];
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kMasterPort);
  if (inet_pton(AF_INET, server.address.c_str(), &address.sin_addr) != 1) {
    Log("%s服务器地址'%s'无效，请检查系统设置", server.line_name.c_str(), server.address.c_str());
    return false;
  }
  link_.Connect(reinterpret_cast<const sockaddr*>(&address), static_cast<int>(sizeof address));
  Log("正在以小站号 %s 连接%s服务器 %s，等待服务器响应", server.station_no.c_str(), server.line_name.c_str(),
      server.address.c_str());
  return true;
}

void Station::ConnectionTimer() { connection_timer_.Tick(clock_.TickCount(), *this); }

void Station::DropLink() {
  LinkState = veltra::LinkState::Down;
  link_.Close(false, 0);
}

void Station::OnLinkEvent(int error) {
  if (link_.DealReceive(error, *this) == ReceiveResult::DropConnection) DropLink();
}

bool Station::SendPacket(const void* packet, int length, bool noWait) {
  return link_.codec().SendPacket(packet, length, noWait);
}

bool Station::SendLink() {
  if (CurrentServer >= ServerList.size()) return false;
  return veltra::SendLink(link_.codec(), ServerList[CurrentServer], SystemPassword, ConfStr.user_type);
}

// One pass of file work on the Send Thread.
void Station::SendCycle() {
  veltra::SendCycle(clock_.Now(), transfers_, ConfStr, file_receiver_, upload_preparation_, file_uploader_);
}

void Station::ResetTransfers() { transfers_.ResetTransfers(); }

// A partial file is closed and stamped so that the next start resumes it.
void Station::CloseTransfers() { transfers_.ResetTransfers(); }

void Station::OnLinkUp() { transfers_.ForgetCurrentUpload(); }

void Station::SetReceiveProgress(std::string_view text) { host_.SetDisplayText(DisplayText::ReceiveProgress, text); }
void Station::SetSendProgress(std::string_view text) { host_.SetDisplayText(DisplayText::SendProgress, text); }
void Station::AddReceivedFile(std::string_view name) { host_.AddListItem(FileListBox::Received, name); }
void Station::AddSentFile(std::string_view name) { host_.AddListItem(FileListBox::Sent, name); }

bool Station::PostLinkEvent(int error) { return host_.PostMessage(WM_LINK_EVENT, error, 0); }

// The steps below belong to the file work, the credentials and the status
// display; until those exist they succeed and do nothing.

bool Station::InitOpenSsl() {
  if (!veltra::InitOpenSsl(true)) return false;
  pkcs11::RegisterPkcs11ErrorLibraries();
  return true;
}

bool Station::SelectClientCertificate() {
  key_stores_.log = &log_;
  CertificateList list([this](int usage_mask) { return EnumerateKeyStores(key_stores_, usage_mask); });
  return veltra::SelectClientCertificate(dialogs_, list, log_, credential_);
}

bool Station::IsTokenPresent() { return veltra::IsTokenPresent(credential_); }

void Station::CheckToken() {
  if (veltra::CheckToken(LinkState == veltra::LinkState::Up, credential_, log_)) DropLink();
}
void Station::OnClockTimer() {}

}  // namespace veltra
