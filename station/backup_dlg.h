#pragma once
// CBackupDlg: the station object. It owns the settings, the server list, the
// shared flags, the link and the two worker threads, and runs start-up, the
// timers and shutdown on the window thread of its host.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "config/conf_str.h"
#include "config/event_log.h"
#include "link/station_link.h"
#include "platform/clock.h"
#include "platform/window_host.h"

namespace veltra {

// LinkState values.
inline constexpr uint8_t kLinkDown = 0;
inline constexpr uint8_t kLinkUp = 1;
inline constexpr uint8_t kLinkNotStarted = 3;

inline constexpr uint32_t kClockTimerMs = 1000;
inline constexpr uint32_t kConnectionTimerMs = 100;
inline constexpr uint32_t kTokenTimerMs = 180000;
inline constexpr size_t kMaxSystemPassword = 17;  // GBK bytes

// Exit statuses of the process.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitStartupFailed = 1;
inline constexpr int kExitCancelled = 255;

class CBackupDlg : public Window {
 public:
  CBackupDlg(WindowHost& host, Clock& clock);
  ~CBackupDlg() override;
  CBackupDlg(const CBackupDlg&) = delete;
  CBackupDlg& operator=(const CBackupDlg&) = delete;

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

  // Any thread.
  void Log(const char* format, ...) VELTRA_PRINTF(2, 3);
  void LogFileOnly(const char* format, ...) VELTRA_PRINTF(2, 3);

  EventLog& event_log() { return log_; }
  // The status the process ends with once the window has closed.
  int ExitStatus() const { return exit_status_; }
  bool SocketThreadRunning() const { return socket_thread_.joinable(); }
  bool SendThreadRunning() const { return send_thread_.joinable(); }

  // Shared state. The three flags are single bytes that every thread reads
  // and writes whole, without a lock.
  std::atomic<uint8_t> LinkState{kLinkNotStarted};
  std::atomic<uint8_t> MasterReady{0};
  std::atomic<uint8_t> StopRequested{0};
  std::string SystemPassword;  // UTF-8; at most kMaxSystemPassword bytes as GBK
  veltra::ConfStr ConfStr;
  veltra::ServerList ServerList;
  size_t CurrentServer = 0;
  // Milliseconds between two passes of the Send Thread.
  std::atomic<uint32_t> passInterval{200};

 private:
  // Start-up and timer steps that belong to the connection, the file work,
  // the credentials and the window's status display.
  bool InitOpenSsl();
  bool SelectClientCertificate();
  int StartFirstConnection();
  void ConnectionTimer();
  void CheckToken();
  void OnClockTimer();
  void OnLinkEvent(int error);
  void SendCycle();
  void CloseTransfers();

  void StartSocketThread();
  void StartSendThread();
  void SendThreadMain();
  void EndThreads();
  void Fail(int exit_status);

  WindowHost& host_;
  Clock& clock_;
  EventLog log_;
  StationLink link_;
  std::thread socket_thread_;
  std::thread send_thread_;
  int exit_status_ = kExitNormal;
};

}  // namespace veltra
