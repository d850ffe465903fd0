#pragma once
// The master's listener and its stations: it accepts TLS connections on one
// address, runs each on a thread of its own (StationSession) and keeps the
// signed-on stations by number for the control commands.

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "tls/openssl_ptr.h"
#include "tools/master/control_commands.h"
#include "tools/master/file_ids.h"
#include "tools/master/listen_socket.h"
#include "tools/master/master_log.h"
#include "tools/master/station_session.h"
#include "platform/unique_fd.h"

namespace veltra {

class MasterServer final : public StationControl, private SessionObserver {
 public:
  MasterServer(const SessionSettings& settings, SSL_CTX_Ptr ctx, MasterLog& log, Clock& clock);
  ~MasterServer() override;
  MasterServer(const MasterServer&) = delete;
  MasterServer& operator=(const MasterServer&) = delete;

  // Listens on the address and starts accepting.
  Status Start(const ListenAddress& address);
  // Stops accepting, closes every connection and waits for their threads.
  void Stop() EXCLUDES(sessions_lock_);

  // StationControl, any thread.
  Outcome SendToStation(std::string_view station, std::span<const uint8_t> plain) override;
  Outcome QuitStation(std::string_view station) override;
  Outcome DropStation(std::string_view station) override;
  std::vector<std::string> ConnectedStations() override EXCLUDES(sessions_lock_);
  FileAnswer RunFileCommand(std::string_view station, const FileCommand& command) override;

 private:
  struct Running {
    std::shared_ptr<StationSession> session;
    std::thread thread;
  };

  void AcceptLoop();
  void AcceptPending() EXCLUDES(sessions_lock_);
  void ReapFinished() EXCLUDES(sessions_lock_);
  std::shared_ptr<StationSession> Find(std::string_view station) EXCLUDES(sessions_lock_);
  void Wake();

  // SessionObserver, on the session's thread.
  void OnSignedOn(const std::shared_ptr<StationSession>& session) override
      EXCLUDES(sessions_lock_);
  void OnEnded(StationSession& session) override EXCLUDES(sessions_lock_);

  FileIdRegistry file_ids_;  // before settings_, which points to it
  const SessionSettings settings_;
  SSL_CTX_Ptr ctx_;
  MasterLog& log_;
  Clock& clock_;
  UniqueFd listener_;
  UniqueFd wake_;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  int next_id_ = 1;  // accept thread only

  // Taken alone: sessions are only called after it is released, so it never
  // nests with their locks.
  Mutex sessions_lock_;
  std::list<Running> running_ GUARDED_BY(sessions_lock_);
  std::map<std::string, std::weak_ptr<StationSession>, std::less<>> signed_on_
      GUARDED_BY(sessions_lock_);
};

}  // namespace veltra
