#include "station/station.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/stat.h>

#include "config/config_file.h"
#include "text/gbk_text.h"
#include "station/installation_trust.h"
#include "station/station_data.h"
#include "link/link_packets.h"
#include "link/password_gbk.h"
#include "credentials/pkcs11_errors.h"
#include "credentials/scripted_credential_dialogs.h"
#include "tls/tls_context.h"
#include "metrics/metrics_file.h"
#include "transfer/gzip_copies.h"

namespace veltra {
namespace {

constexpr const char* kCaption = "Veltra";
constexpr const char* kNotConfigured =
    "    系统还没有进行设置，不能接收数据!  \n\n请进入参数设置对话框,设置参数! \n\n然后退出程序，重启......";
constexpr const char* kNoTimer = "系统资源紧缺，不能创建数据定时器！";
constexpr int kInfoPanelExtent = 700;
constexpr std::chrono::milliseconds kNotReadyPause{100};
constexpr const char* kCipherTablePath = "../cfg/cipher-table";

void NameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

KeyStoreSettings NoKeyStores() {
  KeyStoreSettings none;
  none.pkcs11_module.clear();
  none.personal_store.clear();
  return none;
}

}  // namespace

Station::Station(StationHost host, Clock& clock) : Station(host, clock, nullptr, NoKeyStores()) {}

Station::Station(StationHost host, Clock& clock, CredentialDialogs& dialogs, KeyStoreSettings stores)
    : Station(host, clock, &dialogs, std::move(stores)) {}

Station::Station(StationHost host, Clock& clock, CredentialDialogs* dialogs, KeyStoreSettings stores)
    : loop_(host.loop),
      display_(host.display),
      station_dialogs_(host.dialogs),
      system_(host.system),
      clock_(clock),
      own_dialogs_(dialogs == nullptr ? std::make_unique<ScriptedCredentialDialogs>(CredentialChoice{}, host.dialogs)
                                      : nullptr),
      dialogs_(dialogs != nullptr ? *dialogs : *own_dialogs_),
      key_stores_(std::move(stores)),
      log_(clock),
      info_panel_(host.display),
      status_clock_(host.display),
      link_(clock, log_, link_state_, cipher_table_, *this, stop_),
      control_(log_, host.dialogs, host.display, host.system, master_ready_),
      transfers_(host.files),
      file_receiver_(transfers_, settings_, *this, *this, host.system, log_, clock),
      upload_preparation_(transfers_, settings_, *this, log_, clock),
      file_uploader_(transfers_, settings_, upload_rate_, *this, *this, log_, clock,
                     [this] { return log_.DayFilePath(); }),
      pass_scheduler_(upload_rate_),
      connection_timer_(log_) {
  log_.SetLinesWaitingHandler([this] { PostInfoDump(); });
  file_receiver_.SetReceiveEndHandler([this] { send_wake_.Notify(); });
  file_receiver_.SetFileWork(file_work_, [this](std::function<void()> work) { return loop_.Post(std::move(work)); });
}

Station::~Station() { EndThreads(); }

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

void Station::PostInfoDump() {
  if (!loop_.Post([this] { ShowPendingLog(); })) {
    // The loop has gone: the lines stay queued for the last ShowPendingLog.
  }
}

void Station::ShowOnLoop(std::function<void()> show) {
  if (!loop_.Post(std::move(show))) {
    // The loop has gone, and with it the window the text was for.
  }
}

void Station::Fail(int exit_status) {
  exit_status_ = exit_status;
  loop_.Quit(exit_status);
}

void Station::OnStart() {
  // Each outcome has already shown its box or asked the loop to quit.
  static_cast<void>(Start());
}

StartResult Station::Start() {
  start_time_ = clock_.Now();
  display_.SetUpMainWindow();
  log_.FixLogDir();
  if (!IsInstallationTrusted()) {
    Fail(kExitStartupFailed);
    return StartResult::Done;
  }
  if (!LoadConfig()) {
    station_dialogs_.RunConfigDialog();
    exit_status_ = kExitCancelled;
    system_.EndProcess(kExitCancelled);
    return StartResult::Done;
  }
  InitOpenSsl();
  if (!SelectClientCertificate()) {
    Log("%s", kCertificateChoiceCancelledLine);
    Fail(kExitStartupFailed);
    return StartResult::Done;
  }
  if (!AskSystemPassword()) {
    if (exit_status_ == kExitCancelled) return StartResult::Done;  // the process has ended
    Log("登录失败，退出！");
    Fail(kExitStartupFailed);
    return StartResult::Done;
  }
  StartSocketThread();
  if (!StartStation()) return StartResult::Done;
  if (!loop_.StartTimer(LoopTimer::Clock, kClockTimerInterval) ||
      !loop_.StartTimer(LoopTimer::Connection, kConnectionTimerInterval)) {
    station_dialogs_.ShowMessage(kNoTimer, kCaption, BoxStyle::Information);
    return StartResult::TimersMissing;
  }
  if (!loop_.StartTimer(LoopTimer::Token, kTokenTimerInterval)) {
    station_dialogs_.ShowMessage(kNoTimer, kCaption, BoxStyle::Information);
    Fail(kExitStartupFailed);
    return StartResult::Closed;
  }
  StartSendThread();
  info_panel_.SetExtent(kInfoPanelExtent);
  WriteMetrics(MetricsWrite::Now);
  return StartResult::Done;
}

// Before the configuration is read: whoever else could change it, or the
// CA file, would choose the master the password is sent to.
bool Station::IsInstallationTrusted() {
  const std::vector<UntrustedPath> untrusted = FindUntrustedPaths(kConfigPath, TrustFolder());
  if (untrusted.empty()) return true;
  std::string text;
  for (const UntrustedPath& path : untrusted) {
    const std::string line = UntrustedPathLine(path);
    Log("%s", line.c_str());
    text += line + "\n";
  }
  Log("%s", kUntrustedInstallation);
  station_dialogs_.ShowMessage(text + kUntrustedInstallation, kCaption, BoxStyle::Error);
  return false;
}

std::string Station::TrustFolder() const { return trust_folder_.empty() ? ExecutableDir() : trust_folder_; }

bool Station::LoadConfig() {
  // Read only as a plain file: anything else there is no configuration.
  if (const std::optional<FileInfo> found = transfers_.fs().Stat(kConfigPath); found && !found->is_regular) {
    Log("配置文件%s不是普通文件，不能读取!", kConfigPath);
  }
  ConfigReading reading = ReadConfig(IniFile::Load(transfers_.fs(), kConfigPath));
  settings_ = std::move(reading.conf);
  for (const std::string& note : reading.notes) Log("%s", note.c_str());
  servers_.clear();
  current_server_ = 0;
  if (settings_.station_no.empty()) {
    station_dialogs_.ShowMessage(kNotConfigured, kCaption, BoxStyle::Warning);
    return false;
  }
  servers_ = BuildServerList(settings_);
  cipher_table_ = LoadCipherTable(kCipherTablePath, log_);
  return true;
}

bool Station::AskSystemPassword() {
  PasswordAnswer answer = station_dialogs_.AskSystemPassword();
  if (answer.end == PasswordEnd::Cancel) {
    exit_status_ = kExitCancelled;
    system_.EndProcess(kExitCancelled);
    return false;
  }
  if (answer.end != PasswordEnd::Ok) return false;
  const std::optional<SecretText> wire = PasswordToGbk(answer.text.view());
  if (!wire || wire->size() > kMaxSystemPassword) {
    Log("系统密码不能超过%d个字符!", static_cast<int>(kMaxSystemPassword));
    return false;
  }
  system_password_ = MaskedSecret(answer.text.view());
  return true;
}

bool Station::StartStation() {
  if (!InitStationData(settings_, log_.LogDir(), log_, display_, clock_, transfers_.fs())) {
    Log("数据初始化失败");
    station_dialogs_.ShowMessage("数据初始化失败！系统无法正常运行", kCaption, BoxStyle::Information);
    return false;
  }
  SettleLeftoverGzipCopies();
  return StartFirstConnection();
}

// Copies an earlier run left of files that are still as they were are the
// uploads it left pending (it was stopped or killed before the master
// confirmed them): kept, and their files applied for anew. Any other copy
// would stay for good once Compress is off or its file is gone. Before the
// first connection no upload reads one.
void Station::SettleLeftoverGzipCopies() {
  LeftoverGzipCopies leftover = veltra::SettleLeftoverGzipCopies(transfers_.fs(), log_, settings_.send_folder);
  if (leftover.removed > 0) log_.LogFileOnly("删除了上次运行留下的%zu个临时压缩文件", leftover.removed);
  if (leftover.kept.empty()) return;
  log_.LogFileOnly("上次运行留下%zu个未经主站确认的上传，连接后重新申请", leftover.kept.size());
  transfers_.TakeOverGzipCopies(std::move(leftover.kept));
}

void Station::OnTimer(LoopTimer timer) {
  switch (timer) {
    case LoopTimer::Clock:
      OnClockTimer();
      break;
    case LoopTimer::Connection:
      OnConnectionTick();
      break;
    case LoopTimer::Token:
      CheckToken();
      break;
    case LoopTimer::HeldChunks:
      OnHeldChunksTimer();
      break;
  }
}

// Looked at once per chunk only while no timer runs, that is when nothing
// was held before it.
void Station::ArmHeldChunksTimer() {
  if (held_chunks_timer_armed_) return;
  const std::optional<uint32_t> due = file_receiver_.MillisUntilHeldChunksDue();
  if (!due) return;
  StartHeldChunksTimer(*due);
}

void Station::OnHeldChunksTimer() {
  if (const std::optional<uint32_t> next = file_receiver_.WriteHeldChunks()) {
    StartHeldChunksTimer(*next);
    return;
  }
  loop_.StopTimer(LoopTimer::HeldChunks);
  held_chunks_timer_armed_ = false;
}

// Without the timer the chunks are still written when the next one comes.
void Station::StartHeldChunksTimer(uint32_t due_ms) {
  const std::chrono::milliseconds due(std::max<uint32_t>(due_ms, 1));
  held_chunks_timer_armed_ = loop_.StartTimer(LoopTimer::HeldChunks, due);
}

void Station::ConfirmExit() {
  if (station_dialogs_.ShowMessage(" 您肯定需要退出Veltra系统吗？   \n\n", "Veltra系统", BoxStyle::QuestionOkCancel) !=
      BoxAnswer::Ok) {
    return;
  }
  ShutDown();
}

void Station::ShutDown() {
  EndThreads();
  // While the records still say which: the copies of uploads the master has
  // not confirmed stay for the next run; of the others, none outlives it.
  file_uploader_.ReleaseGzipCopies();
  CloseStation();
  WriteMetrics(MetricsWrite::AtExit);
  Log("谢谢使用Mordane公司Veltra系统..再见!");
  Log("   ");
  exit_status_ = kExitNormal;
  loop_.Quit(kExitNormal);
}

// The stop wakes the Send Thread wherever it waits (between passes, or for
// room in the send queue); the socket's end signal wakes the Socket Thread;
// the File Thread ends the job it is doing early (an unpacking between two
// blocks) and drops the rest. Its outcomes posted meanwhile die with the loop.
void Station::EndThreads() {
  stop_.Request();
  if (send_thread_.joinable()) send_thread_.join();
  if (socket_thread_.joinable()) {
    link_.Stop();
    socket_thread_.join();
  }
  file_work_.Stop();
}

void Station::CloseStation() {
  loop_.StopTimer(LoopTimer::Clock);
  loop_.StopTimer(LoopTimer::Connection);
  loop_.StopTimer(LoopTimer::HeldChunks);
  link_.Close(false, SocketError::None);
  display_.ReleaseMainWindow();
  CloseTransfers();
}

void Station::StartSocketThread() {
  socket_thread_ = std::thread([this] {
    NameThisThread("Socket Thread");
    // Run fails only when its flags cannot be made, which the start-up's
    // CreateEvents has met and logged already.
    static_cast<void>(link_.Run());
  });
}

void Station::StartSendThread() {
  send_thread_ = std::thread([this] {
    NameThisThread("Send Thread");
    SendThreadMain();
  });
}

// A pass runs when it is woken, when the upload's budget allows its next
// chunk, or at the idle interval; the budget counts real time, so neither the
// pass's own work nor an early wake changes the upload's pace.
void Station::SendThreadMain() {
  for (;;) {
    const std::chrono::microseconds wait(pass_scheduler_.WaitBefore(clock_.MonotonicMicros()));
    if (clock_.WaitFor(send_wake_, wait) == WaitEnd::Stopped) return;
    if (link_state_ != veltra::LinkState::Up || !master_ready_) {
      // The master's ready rings the wake, so the pause ends with it.
      if (clock_.WaitFor(send_wake_, kNotReadyPause) == WaitEnd::Stopped) return;
      continue;
    }
    pass_scheduler_.BeginPass(clock_.MonotonicMicros());
    pass_scheduler_.EndPass(SendCycle());
  }
}

bool Station::StartFirstConnection() {
  link_state_ = veltra::LinkState::Down;
  TlsSettings settings;
  settings.exe_dir = TrustFolder();
  settings.min_version = settings_.tls_min_version;
  const SSL_CTX_Ptr context = InitTlsContext(credential_.ForTls(), settings, log_);
  if (!context) return false;
  link_.SetContext(context);
  link_.SetServerIdentityRule(settings_.master_cert_check, settings_.master_cert_name);
  link_.SetIdleInterval(kLinkIdleIntervalMs);
  link_.SetReceiveTimeout(kLinkReceiveTimeoutMs);
  link_.SetSendQueueLimit(kLinkSendQueueLimit);
  link_.SetSendLowWater(kLinkSendLowWater);
  link_.SetReceiveBufferSize(settings_.receive_buffer_size);
  if (const SocketError error = link_.CreateEvents(); error != SocketError::None) {
    Log("TCP SOCKET 创建失败,ErrorNo:%d 系统退出", ErrorNumber(error));
    link_.Close(false, SocketError::None);
    return false;
  }
  // Without a server the station stays up with its timers; the log says why
  // nothing connects.
  if (servers_.empty()) {
    Log("没有配置任何服务器，无法建立连接，系统退出！");
    return true;
  }
  ConnectCurrentServer();
  return true;
}

void Station::Reconnect() {
  master_ready_ = false;
  ResetTransfers();
  if (link_.IsConnecting()) return;
  if (current_server_ >= servers_.size()) current_server_ = 0;
  if (servers_.empty()) return;
  Log("===============");
  ConnectCurrentServer();
}

void Station::ConnectCurrentServer() {
  const ServerEntry& server = servers_[current_server_];
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kMasterPort);
  if (inet_pton(AF_INET, server.address.c_str(), &address.sin_addr) != 1) {
    Log("%s服务器地址'%s'无效，请检查系统设置", server.line_name.c_str(), server.address.c_str());
    return;
  }
  {
    MutexLock lock(link_server_lock_);
    link_server_ = server;
  }
  link_.Connect(reinterpret_cast<const sockaddr*>(&address), static_cast<int>(sizeof address));
  link_counters_.NoteAttempt();
  Log("正在以小站号 %s 连接%s服务器 %s，等待服务器响应", server.station_no.c_str(), server.line_name.c_str(),
      server.address.c_str());
}

std::optional<ServerEntry> Station::server_in_use() const {
  if (current_server_ >= servers_.size()) return std::nullopt;
  return servers_[current_server_];
}

void Station::OnConnectionTick() {
  link_counters_.Observe(link_state_);
  connection_timer_.Tick(clock_.TickCount(), *this);
  if (std::optional<std::string> text = send_progress_.TakeOnTick()) {
    display_.SetText(DisplayText::SendProgress, *text);
  }
}

void Station::DropLink() {
  link_state_ = veltra::LinkState::Down;
  link_.Close(false, SocketError::None);
}

void Station::OnLinkEvent(SocketError error) {
  if (link_.DealReceive(error, packet_route_) == ReceiveResult::DropConnection) DropLink();
}

// The file work sends holding the transfer lock, which the loop thread
// needs too: it never waits for the link here. The Send Thread waits for room
// between its steps instead, holding nothing (SendCycle). File data is held
// back by the queue's limit (the uploader keeps a refused chunk for its next
// turn), and so is a packet its sender may lose (no_wait); every other packet
// (a confirmation, a request, a begin) is small, comes a few at a time and must
// not be lost to a full queue, so it goes past the limit.
bool Station::SendPacket(const void* packet, int length, bool no_wait) {
  const std::optional<PacketHeader> header =
      length < 0 ? std::nullopt
                 : DecodeHeader(std::span(static_cast<const uint8_t*>(packet), static_cast<size_t>(length)));
  const bool held_back = no_wait || !header || header->Type == PKT_FILE_DATA;
  if (held_back) return link_.codec().SendPacket(packet, length, true);
  return link_.codec().SendPacketPastLimit(packet, length);
}

bool Station::IsQueueFull() { return link_state_ == veltra::LinkState::Up && !link_.HasRoom(); }

bool Station::SendLink() {
  std::optional<ServerEntry> server;
  {
    MutexLock lock(link_server_lock_);
    server = link_server_;
  }
  if (!server) return false;
  const SecretText password = system_password_.Reveal();
  return veltra::SendLink(link_.codec(), *server, password.view(), settings_.user_type);
}

// One pass of file work on the Send Thread.
bool Station::SendCycle() {
  if (const size_t limit = SendQueueLimitFor(upload_rate_); limit != send_queue_limit_) {
    link_.SetSendQueueLimit(limit);
    link_.SetSendLowWater(limit / 2);
    send_queue_limit_ = limit;
  }
  return veltra::SendCycle(clock_.Now(), pass_scheduler_.budget(), transfers_, settings_, file_receiver_,
                           upload_preparation_, file_uploader_,
                           [this] { return link_.codec().WaitForRoom() == RoomWait::Room; });
}

void Station::ResetTransfers() { transfers_.ResetTransfers(); }

// A partial file is closed and stamped so that the next start resumes it.
void Station::CloseTransfers() { transfers_.ResetTransfers(); }

void Station::OnLinkUp() {
  link_counters_.NoteLinkUp();
  transfers_.ForgetCurrentUpload();
}

void Station::SetReceiveProgress(std::string_view text) {
  if (!receive_progress_.Set(text)) return;
  ShowOnLoop([this] { display_.SetText(DisplayText::ReceiveProgress, receive_progress_.Take()); });
}
void Station::SetSendProgress(std::string_view text) {
  if (!send_progress_.Set(text)) return;
  ShowOnLoop([this] { display_.SetText(DisplayText::SendProgress, send_progress_.Take()); });
}
void Station::AddReceivedFile(std::string_view name) {
  ShowOnLoop([this, name = std::string(name)] { display_.AddFile(DisplayList::Received, name); });
}
void Station::AddSentFile(std::string_view name) {
  ShowOnLoop([this, name = std::string(name)] { display_.AddFile(DisplayList::Sent, name); });
}

bool Station::PostLinkEvent(SocketError error) {
  return loop_.Post([this, error] { OnLinkEvent(error); });
}

// The credentials and the status display.

void Station::InitOpenSsl() {
  // A library that did not load fails the TLS context later, which logs why.
  if (!veltra::InitOpenSsl(true)) return;
  pkcs11::RegisterPkcs11ErrorLibraries();
}

bool Station::SelectClientCertificate() {
  key_stores_.log = &log_;
  CertificateList list([this](int usage_mask) { return EnumerateKeyStores(key_stores_, usage_mask); });
  std::optional<ClientCredential> chosen = veltra::SelectClientCertificate(dialogs_, list, log_);
  credential_ = chosen.value_or(ClientCredential{});
  return chosen.has_value();
}

bool Station::IsTokenPresent() { return veltra::IsTokenPresent(credential_); }

void Station::CheckToken() {
  if (veltra::CheckToken(link_state_ == veltra::LinkState::Up, credential_, log_) == TokenWatch::DropLink) DropLink();
}
void Station::OnClockTimer() {
  std::string_view line;
  if (current_server_ < servers_.size()) line = servers_[current_server_].line_name;
  status_clock_.Tick(clock_.Now(), link_state_, line);
  WriteMetrics(MetricsWrite::WhenDue);
}

StationMetrics Station::Metrics() {
  StationMetrics metrics;
  metrics.start_time = start_time_;
  metrics.link_up = link_state_ == veltra::LinkState::Up;
  if (const std::optional<ServerEntry> server = server_in_use()) {
    metrics.line = server->is_ground != 0 ? MetricsLine::Ground : MetricsLine::Satellite;
  }
  metrics.connection_attempts = link_counters_.attempts();
  metrics.link_drops = link_counters_.drops();
  const TransferCounters::Totals totals = transfers_.counters.Read();
  metrics.files_received = totals.files_received;
  metrics.received_bytes = totals.bytes_received;
  metrics.failed_receives = totals.failed_receives;
  metrics.last_received_at = totals.last_received_at;
  metrics.files_sent = totals.files_sent;
  metrics.sent_bytes = totals.bytes_sent;
  metrics.last_sent_at = totals.last_sent_at;
  const Transfers::WaitingFiles waiting = transfers_.CountWaitingFiles();
  metrics.files_waiting_to_receive = waiting.to_receive;
  metrics.files_waiting_to_send = waiting.to_send;
  metrics.upload_limit_bits_per_second = upload_rate_.PaceBitsPerSecond();
  return metrics;
}

void Station::WriteMetrics(MetricsWrite when) {
  if (metrics_file_.empty()) return;
  const uint64_t now = clock_.MonotonicMicros();
  const uint64_t interval = std::chrono::duration_cast<std::chrono::microseconds>(kMetricsInterval).count();
  if (when == MetricsWrite::WhenDue && metrics_written_at_ && now - *metrics_written_at_ < interval) return;
  metrics_written_at_ = now;
  std::string text = RenderMetrics(Metrics());
  if (when == MetricsWrite::AtExit) {
    WriteMetricsFileNow(text);
  } else {
    file_work_.Submit([this, text = std::move(text)] { WriteMetricsFileNow(text); });
  }
}

void Station::WriteMetricsFileNow(const std::string& text) {
  std::string error;
  const bool written = WriteMetricsFile(metrics_file_, text, error);
  if (!written && !metrics_failing_) Log("指标文件%s写入失败：%s", metrics_file_.c_str(), error.c_str());
  metrics_failing_ = !written;
}

}  // namespace veltra
