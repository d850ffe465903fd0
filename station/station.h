#pragma once
// Station: the station object. It owns the settings, the server list, the
// shared flags, the link and the two worker threads, and runs start-up, the
// timers and shutdown on the window thread of its host.

#include <atomic>
#include <cstdint>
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
#include "platform/window_host.h"
#include "credentials/certificate_choice.h"
#include "credentials/key_store.h"
#include "transfer/file_receiver.h"
#include "transfer/file_uploader.h"
#include "transfer/send_cycle.h"
#include "transfer/upload_pacing.h"
#include "transfer/upload_preparation.h"
#include "transfer/packet_sender.h"
#include "transfer/transfer_display.h"
#include "transfer/transfers.h"

namespace veltra {


inline constexpr uint32_t kClockTimerMs = 1000;
inline constexpr uint32_t kConnectionTimerMs = 100;
inline constexpr uint32_t kTokenTimerMs = 180000;
inline constexpr size_t kMaxSystemPassword = 17;  // GBK bytes

// Exit statuses of the process.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitStartupFailed = 1;
inline constexpr int kExitCancelled = 255;

class Station : public Window,
                   private StationLinkOwner,
                   private ReconnectTarget,
                   private PacketHandlers,
                   private PacketSender,
                   private TransferDisplay {
 public:
  // dialogs: the certificate and PIN dialogs; stores: where the client
  // certificates are looked for.
  Station(WindowHost& host, Clock& clock, CredentialDialogs& dialogs, KeyStoreSettings stores);
  // Software encryption, with no key store looked at.
  Station(WindowHost& host, Clock& clock);
  ~Station() override;
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Window (all on the window thread).
  int OnInitDialog() override;
  void OnMessage(uint32_t message, intptr_t wparam, intptr_t lparam) override;
  void OnTimer(int id) override;
  void OnCloseRequest() override { ConfirmExit(); }

  bool LoadConfig();
  bool AskSystemPassword();
  bool InitStationData();
  int StartStation();
  void ConfirmExit();
  void CloseStation();
  int OnInfoDump();

  // The connection.
  int StartFirstConnection();
  int Reconnect();
  void ConnectionTimer();
  void DropLink();
  void OnLinkEvent(int error);

  // Any thread: the one way to send a packet (header with Type and Flags,
  // then the plain payload).
  bool SendPacket(const void* packet, int length, bool noWait) override;

  // Any thread.
  void Log(const char* format, ...) VELTRA_PRINTF(2, 3);
  void LogFileOnly(const char* format, ...) VELTRA_PRINTF(2, 3);

  EventLog& event_log() { return log_; }
  Transfers& transfers() { return transfers_; }
  // The status the process ends with once the window has closed.
  int ExitStatus() const { return exit_status_; }
  bool SocketThreadRunning() const { return socket_thread_.joinable(); }
  bool SendThreadRunning() const { return send_thread_.joinable(); }

  // Shared state. The three flags are single bytes that every thread reads
  // and writes whole, without a lock.
  SharedLinkState LinkState{veltra::LinkState::NotStarted};
  std::atomic<uint8_t> MasterReady{0};
  std::atomic<uint8_t> StopRequested{0};
  std::string SystemPassword;  // UTF-8; at most kMaxSystemPassword bytes as GBK
  StationSettings ConfStr;
  veltra::ServerList ServerList;
  size_t CurrentServer = 0;

 private:
  Station(WindowHost& host, Clock& clock, CredentialDialogs* dialogs, KeyStoreSettings stores);

  // Start-up and timer steps that belong to the connection, the file work,
  // the credentials and the window's status display.
  bool InitOpenSsl();
  bool SelectClientCertificate();
  void CheckToken();
  void OnClockTimer();
  void SendCycle();
  void CloseTransfers();
  void ResetTransfers();
  bool ConnectCurrentServer();

  // StationLinkOwner (Socket Thread).
  void OnLinkUp() override;
  bool SendLink() override;
  bool IsTokenPresent() override;
  bool PostLinkEvent(int error) override;

  // ReconnectTarget (window thread).
  veltra::LinkState LinkStateNow() const override { return LinkState; }
  size_t ServerCount() const override { return ServerList.size(); }
  size_t& CurrentServerIndex() override { return CurrentServer; }
  void CloseLink() override { link_.Close(false, 0); }
  int CreateEvents() override { return link_.CreateEvents(); }
  void StartAttempt() override { Reconnect(); }

  // PacketHandlers (window thread).
  void ShowNotice(std::span<const uint8_t> text, uint8_t flags) override { control_.ShowNotice(text, flags); }
  void OnVersion(const DecodedPacket& packet) override { control_.OnVersion(packet); }
  void SetClock(const DecodedPacket& packet) override { control_.SetClock(packet); }
  void OnAckReady() override { control_.OnAckReady(); }
  void OnFileDir(const DecodedPacket& packet) override { file_receiver_.OnFileDir(packet); }
  void OnUploadRequest(const DecodedPacket& packet) override { file_uploader_.OnUploadRequest(packet); }
  void OnFileBegin(const DecodedPacket& packet) override { file_receiver_.OnFileBegin(packet); }
  void OnFileData(const DecodedPacket& packet) override { file_receiver_.OnFileData(packet); }
  void OnUploadDone(const DecodedPacket& packet) override { file_uploader_.OnUploadDone(packet); }
  void OnUploadStop(const DecodedPacket& packet) override { file_uploader_.OnUploadStop(packet); }
  void OnUploadWindow(const DecodedPacket& packet) override { upload_preparation_.OnUploadWindow(packet); }
  void OnUploadLimit(const DecodedPacket& packet) override { file_uploader_.OnUploadLimit(packet); }

  // TransferDisplay (window or Send Thread; the host shows it on its thread).
  void SetReceiveProgress(std::string_view text) override;
  void SetSendProgress(std::string_view text) override;
  void AddReceivedFile(std::string_view name) override;
  void AddSentFile(std::string_view name) override;

  void StartSocketThread();
  void StartSendThread();
  void SendThreadMain();
  void EndThreads();
  void Fail(int exit_status);

  WindowHost& host_;
  Clock& clock_;
  std::unique_ptr<CredentialDialogs> own_dialogs_;  // when none were given
  CredentialDialogs& dialogs_;
  KeyStoreSettings key_stores_;
  ClientCredential credential_;  // empty for software encryption
  EventLog log_;
  CipherTable cipher_table_ = DefaultCipherTable();
  StationLink link_;
  ControlMessages control_;
  Transfers transfers_;
  FileReceiver file_receiver_;
  // The upload pace; it also sets the interval of the Send Thread's passes.
  UploadRate upload_rate_;
  UploadPreparation upload_preparation_;
  FileUploader file_uploader_;
  PassScheduler pass_scheduler_;  // Send Thread only
  veltra::ConnectionTimer connection_timer_;
  std::thread socket_thread_;
  std::thread send_thread_;
  int exit_status_ = kExitNormal;
};

}  // namespace veltra
