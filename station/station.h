#pragma once
// Station: the station object. It owns the settings, the server list, the
// shared flags, the link and its worker threads (the Socket Thread, the Send
// Thread, and the File Thread that does what waits for the disk), and runs
// start-up, the timers and shutdown on the loop thread of its host.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "config/station_settings.h"
#include "log/event_log.h"
#include "link/cipher_table.h"
#include "link/connection_timer.h"
#include "link/control_messages.h"
#include "link/packet_dispatch.h"
#include "link/station_link.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/file_system.h"
#include "platform/mutex.h"
#include "platform/masked_secret.h"
#include "platform/secret_text.h"
#include "platform/station_dialogs.h"
#include "platform/station_display.h"
#include "platform/stop_signal.h"
#include "platform/system_services.h"
#include "credentials/certificate_choice.h"
#include "credentials/key_store.h"
#include "station/info_panel.h"
#include "station/latest_text.h"
#include "station/link_counters.h"
#include "metrics/station_metrics.h"
#include "station/status_clock.h"
#include "transfer/file_receiver.h"
#include "transfer/file_uploader.h"
#include "transfer/send_cycle.h"
#include "transfer/upload_pacing.h"
#include "transfer/upload_preparation.h"
#include "transfer/packet_sender.h"
#include "transfer/transfer_display.h"
#include "transfer/transfers.h"

namespace veltra {

inline constexpr std::chrono::milliseconds kClockTimerInterval{1000};
inline constexpr std::chrono::milliseconds kConnectionTimerInterval{100};
inline constexpr std::chrono::milliseconds kTokenTimerInterval{180000};
inline constexpr size_t kMaxSystemPassword = 17;  // GBK bytes
// How often the metrics file is written while the station runs.
inline constexpr std::chrono::seconds kMetricsInterval{15};

// Exit statuses of the process.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitStartupFailed = 1;
inline constexpr int kExitCancelled = 255;

// What a host gives the station: its loop, what it can show and ask, and
// the file system every file of the station is reached through.
struct StationHost {
  EventLoop& loop;
  StationDisplay& display;
  StationDialogs& dialogs;
  SystemServices& system;
  FileSystem& files = LocalFileSystem();
};

// How start-up ended.
enum class StartResult {
  Done,           // ran to its end, or ended the start itself (closed, or the process ended)
  TimersMissing,  // no clock or connection timer: the window stays up without them
  Closed,         // no token timer: the loop was asked to quit
};

class Station : public LoopClient,
                private StationLinkOwner,
                private ReconnectTarget,
                private PacketHandlers,
                private PacketSender,
                private TransferDisplay {
 public:
  // dialogs: the certificate and PIN dialogs; stores: where the client
  // certificates are looked for.
  Station(StationHost host, Clock& clock, CredentialDialogs& dialogs, KeyStoreSettings stores);
  // Software encryption, with no key store looked at.
  Station(StationHost host, Clock& clock);
  ~Station() override;
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // LoopClient (all on the loop thread).
  void OnStart() override;
  void OnTimer(LoopTimer timer) override;
  void OnCloseRequest() override { ConfirmExit(); }
  void OnTerminateRequest() override { ShutDown(); }
  void OnDeviceChange() override { CheckToken(); }

  [[nodiscard]] StartResult Start();
  // Asks the exit question; shuts down when it is confirmed.
  void ConfirmExit();
  // Loop thread: shows every line logged so far in the info panel. Also
  // called once the loop has gone, for the lines logged while it closed.
  void ShowPendingLog() { info_panel_.Show(log_.TakePendingLines()); }

  // Any thread: the one way to send a packet (header with Type and Flags,
  // then the plain payload).
  bool SendPacket(const void* packet, int length, bool no_wait) override;
  bool IsQueueFull() override;

  // Any thread.
  void Log(const char* format, ...) VELTRA_PRINTF(2, 3);
  void LogFileOnly(const char* format, ...) VELTRA_PRINTF(2, 3);

  EventLog& event_log() { return log_; }
  Transfers& transfers() { return transfers_; }
  // The status the process ends with once the loop has ended.
  int ExitStatus() const { return exit_status_; }
  bool SocketThreadRunning() const { return socket_thread_.joinable(); }
  bool SendThreadRunning() const { return send_thread_.joinable(); }
  // Tests: blocks until the File Thread has done what it was handed.
  void WaitForFileWork() { file_work_.WaitUntilIdle(); }
  // Any thread: the station is on its way out.
  bool StopRequested() const { return stop_.IsRequested(); }

  // Read views of the shared state.
  veltra::LinkState link_state() const { return link_state_; }
  bool master_ready() const { return master_ready_; }
  const StationSettings& settings() const { return settings_; }
  size_t server_count() const { return servers_.size(); }
  // Loop thread: the server the station connects to or is connected to;
  // nothing before the configuration is read or without a server.
  std::optional<ServerEntry> server_in_use() const;
  UploadPreparation& upload_preparation() { return upload_preparation_; }
  // Before start-up: the folder whose ca.cer is trusted; empty (the default)
  // is the executable's folder.
  void SetTrustFolder(std::string folder) { trust_folder_ = std::move(folder); }
  SecretText system_password() const { return system_password_.Reveal(); }

  // Loop thread: the metrics as they stand.
  [[nodiscard]] StationMetrics Metrics();
  // Before start-up: the file the metrics are written to once the station
  // has started, every kMetricsInterval and at the exit; none (the
  // default) writes nothing.
  void SetMetricsFile(std::string path) { metrics_file_ = std::move(path); }

 private:
  Station(StationHost host, Clock& clock, CredentialDialogs* dialogs, KeyStoreSettings stores);

  // Start-up steps.
  [[nodiscard]] bool IsInstallationTrusted();
  std::string TrustFolder() const;
  [[nodiscard]] bool LoadConfig();
  [[nodiscard]] bool AskSystemPassword();
  [[nodiscard]] bool StartStation();
  void SettleLeftoverGzipCopies();
  void InitOpenSsl();
  [[nodiscard]] bool SelectClientCertificate();
  [[nodiscard]] bool StartTimers();
  [[nodiscard]] bool StartFirstConnection();
  void Fail(int exit_status);

  // Shutdown: the threads end, the timers stop, the link closes.
  void ShutDown();
  void CloseStation();
  void CloseTransfers();
  void ResetTransfers();

  // The connection (loop thread).
  void Reconnect();
  void OnConnectionTick();
  // Begins a connection to the current server (a bad address is logged).
  void ConnectCurrentServer();
  void DropLink();
  void OnLinkEvent(SocketError error);

  void CheckToken();
  void OnClockTimer();
  // Writes the metrics file when one is set and, unless forced, the interval
  // has passed; a failure is logged once, until a write succeeds again. The
  // write (a sync and a rename) is the File Thread's but at the exit, when
  // that has ended.
  enum class MetricsWrite { WhenDue, Now, AtExit };
  void WriteMetrics(MetricsWrite when);
  void WriteMetricsFileNow(const std::string& text);
  // The held chunks of a download are written once they are due even when
  // the master pauses: a timer runs while any are held.
  void ArmHeldChunksTimer();
  void OnHeldChunksTimer();
  void StartHeldChunksTimer(uint32_t due_ms);
  // True when the upload waits for its budget alone.
  [[nodiscard]] bool SendCycle();

  // Any thread: display work goes to the loop thread; once the loop has gone
  // there is no window left to show it in.
  void ShowOnLoop(std::function<void()> show);
  void PostInfoDump();

  // StationLinkOwner (Socket Thread).
  void OnLinkUp() override;
  bool SendLink() override;
  bool IsTokenPresent() override;
  bool PostLinkEvent(SocketError error) override;

  // ReconnectTarget (loop thread).
  veltra::LinkState LinkStateNow() const override { return link_state_; }
  size_t ServerCount() const override { return servers_.size(); }
  size_t CurrentServer() const override { return current_server_; }
  void MoveToServer(size_t index) override { current_server_ = index; }
  void CloseLink() override { link_.Close(false, SocketError::None); }
  SocketError PrepareSocketEvents() override { return link_.CreateEvents(); }
  void StartAttempt() override { Reconnect(); }

  // PacketHandlers (loop thread): the station's own part of a packet's
  // handling, after the part that owns its type.
  void OnFileData(const DecodedPacket& /*packet*/) override { ArmHeldChunksTimer(); }

  // TransferDisplay (loop or Send Thread; shown on the loop thread).
  void SetReceiveProgress(std::string_view text) override;
  void SetSendProgress(std::string_view text) override;
  void AddReceivedFile(std::string_view name) override;
  void AddSentFile(std::string_view name) override;

  void StartSocketThread();
  void StartSendThread();
  void SendThreadMain();
  void EndThreads();

  EventLoop& loop_;
  StationDisplay& display_;
  StationDialogs& station_dialogs_;
  SystemServices& system_;
  Clock& clock_;
  // Requested once, on the way out: every wait of the Send Thread and of a
  // sender waiting for room in the link's queue ends on it. Declared before
  // link_, which holds it.
  StopSignal stop_;
  // Rung when the Send Thread has work that should not wait for its next
  // pass: a file has ended (the next one is asked for at once), the file list
  // or an upload request has come, the master is ready.
  WakeSignal send_wake_{stop_};

  // Shared state. The flags are read and written whole by every thread,
  // without a lock.
  SharedLinkState link_state_{veltra::LinkState::NotStarted};
  std::atomic<bool> master_ready_{false};
  // Written on the loop thread before the threads start; read-only after.
  // UTF-8; at most kMaxSystemPassword bytes as GBK. Kept masked for each
  // sign-on; every copy made for one is wiped once its packet is queued.
  MaskedSecret system_password_;
  StationSettings settings_;
  ServerList servers_;
  size_t current_server_ = 0;  // loop thread only
  // The progress lines, set for every chunk and shown at the loop's pace.
  LatestText receive_progress_;
  LatestText send_progress_{LatestText::Pace::kOncePerTick};
  // The server of the connection last begun: the Socket Thread signs on with
  // the entry of its own connection, never through the loop's index.
  Mutex link_server_lock_;
  std::optional<ServerEntry> link_server_ GUARDED_BY(link_server_lock_);

  std::unique_ptr<CredentialDialogs> own_dialogs_;  // when none were given
  CredentialDialogs& dialogs_;
  KeyStoreSettings key_stores_;
  ClientCredential credential_;  // empty for software encryption
  EventLog log_;
  InfoPanel info_panel_;
  StatusClock status_clock_;
  CipherTable cipher_table_ = DefaultCipherTable();
  StationLink link_;
  ControlMessages control_;
  Transfers transfers_;
  // The ends of received files, the notice files' opener and the metrics
  // file: what waits for the disk or a child, off the loop thread.
  FileWorkThread file_work_{"File Thread"};
  FileReceiver file_receiver_;
  // The upload pace; it also sets the interval of the Send Thread's passes.
  UploadRate upload_rate_;
  UploadPreparation upload_preparation_;
  FileUploader file_uploader_;
  // Every packet of the master goes to each part of the station that
  // handles packets (loop thread).
  PacketRoute packet_route_{{&control_, &file_receiver_, &file_uploader_, &upload_preparation_, this},
                            [this] { send_wake_.Notify(); }};
  PassScheduler pass_scheduler_;  // Send Thread only
  size_t send_queue_limit_ = static_cast<size_t>(kLinkSendQueueLimit);  // Send Thread only
  ConnectionTimer connection_timer_;
  std::thread socket_thread_;
  std::thread send_thread_;
  int exit_status_ = kExitNormal;
  bool held_chunks_timer_armed_ = false;  // loop thread only
  std::string trust_folder_;
  // Metrics (loop thread, but for what the counters say themselves).
  LinkCounters link_counters_;
  int64_t start_time_ = 0;
  std::string metrics_file_;
  std::optional<uint64_t> metrics_written_at_;  // monotonic microseconds
  std::atomic<bool> metrics_failing_{false};  // the File Thread's, then the exit's
};

}  // namespace veltra
