/*
 * Accepts connections on one thread and gives each a StationSession on a thread of its own. A
 * session reports back through OnSignedOn and OnEnded, which keep the map from station number to
 * session, and the control commands look a session up there and call it. Two collections share one
 * lock: running_ owns sessions and threads until they are joined, while signed_on_ holds weak
 * references only. Start comes first; Stop, also called by the destructor, ends the accept thread
 * before the sessions.
 */
#include "tools/master/master_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace veltra {
namespace {

// The longest the accept thread sleeps, so a finished session is joined after about a second even
// when no new connection arrives.
constexpr int kReapIntervalMs = 1000;

// The settings member is const, so the pointer has to be put into a copy before the member is
// initialised.
SessionSettings WithFileIds(SessionSettings settings, FileIdRegistry& ids) {
  settings.file_ids = &ids;
  return settings;
}

}  // namespace

MasterServer::MasterServer(const SessionSettings& settings, SSL_CTX_Ptr ctx, MasterLog& log,
                           Clock& clock)
    : settings_(WithFileIds(settings, file_ids_)), ctx_(std::move(ctx)), log_(log), clock_(clock) {}

MasterServer::~MasterServer() { Stop(); }

Status MasterServer::Start(const ListenAddress& address) {
  Result<UniqueFd> listener = ListenTcp(address);
  if (!listener.ok()) return Failure{listener.reason()};
  listener_ = std::move(*listener);
  wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake_) return Failure{std::string("cannot make an eventfd: ") + std::strerror(errno)};
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return {};
}

void MasterServer::Stop() {
  // Nothing to do when Start failed or was never called, or when Stop has already run.
  if (!accept_thread_.joinable()) return;
  stopping_ = true;
  Wake();
  // Joined before the list is emptied, so no session can be added afterwards and missed.
  accept_thread_.join();
  listener_.reset();
  std::list<Running> running;
  {
    MutexLock lock(sessions_lock_);
    // The sessions are moved out and stopped without the lock: a session that ends calls OnEnded,
    // which takes it, and a join under the lock would wait forever.
    running.swap(running_);
  }
  // All are told to stop before the first join, so they close side by side and not one after
  // another.
  for (Running& r : running) r.session->Stop();
  for (Running& r : running) r.thread.join();
}

void MasterServer::Wake() {
  const uint64_t one = 1;
  // Fails only when the counter is full, and a full counter already wakes.
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void MasterServer::AcceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    // After an interrupted wait the revents are still the zeros set above, so the round goes on
    // without accepting.
    if (::poll(fds, 2, kReapIntervalMs) < 0 && errno != EINTR) {
      log_.Log("cannot wait for connections: %s", std::strerror(errno));
      return;
    }
    if (stopping_) return;
    if ((fds[0].revents & POLLIN) != 0) AcceptPending();
    ReapFinished();
  }
}

void MasterServer::AcceptPending() {
  // Accepts until accept4 fails. An empty queue and an interruption are not logged, and poll
  // reports again whatever is still pending.
  for (;;) {
    UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        log_.Log("cannot accept a connection: %s", std::strerror(errno));
      }
      return;
    }
    // A file's confirmation and the station's next request are small packets
    // each answered at once: Nagle would hold our answers behind the peer's
    // delayed acknowledgement.
    const int on = 1;
    if (::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
      log_.Log("cannot set TCP_NODELAY on a connection: %s", std::strerror(errno));
    }
    // SessionObserver is a private base, so the conversion has to be made here; inside make_shared
    // it would not be allowed.
    SessionObserver& observer = *this;
    auto session = std::make_shared<StationSession>(next_id_++, std::move(fd), ctx_.get(),
                                                    settings_, observer, log_, clock_);
    // Held while the thread starts, so a session that signs on at once waits in OnSignedOn until
    // it is in the list. The thread's own shared_ptr keeps the session alive while Run is running.
    MutexLock lock(sessions_lock_);
    running_.push_back({session, std::thread([session] { session->Run(); })});
  }
}

void MasterServer::ReapFinished() {
  std::list<Running> finished;
  {
    MutexLock lock(sessions_lock_);
    for (auto it = running_.begin(); it != running_.end();) {
      // Taken before the splice, which moves the node to the other list; stepping on from it
      // afterwards would walk that list.
      auto next = std::next(it);
      if (it->session->finished()) finished.splice(finished.end(), running_, it);
      it = next;
    }
  }
  for (Running& r : finished) r.thread.join();
}

std::shared_ptr<StationSession> MasterServer::Find(std::string_view station) {
  MutexLock lock(sessions_lock_);
  const auto it = signed_on_.find(station);
  // The shared_ptr keeps the session alive for the caller after the lock is gone.
  return it == signed_on_.end() ? nullptr : it->second.lock();
}

void MasterServer::OnSignedOn(const std::shared_ptr<StationSession>& session) {
  const std::string station = session->station();
  std::shared_ptr<StationSession> older;
  {
    MutexLock lock(sessions_lock_);
    // For a number not seen before this makes an empty entry, and older stays null.
    older = signed_on_[station].lock();
    signed_on_[station] = session;
  }
  // A station that signs on again has lost its old connection, whether or not
  // this end has noticed yet: the new one takes its place.
  if (older && older != session) {
    log_.Log("station %s signed on again: dropping its older connection", station.c_str());
    older->Drop();
  }
}

void MasterServer::OnEnded(StationSession& session) {
  const std::string station = session.station();
  // A session without a number never signed on and has no entry.
  if (station.empty()) return;
  MutexLock lock(sessions_lock_);
  const auto it = signed_on_.find(station);
  // When 4711 has signed on again, the entry already belongs to the newer session and must survive
  // the end of the older one.
  if (it != signed_on_.end() && it->second.lock().get() == &session) signed_on_.erase(it);
}

namespace {

StationControl::Outcome OutcomeOf(SendResult result) {
  switch (result) {
    case SendResult::Sent:
      return StationControl::Outcome::Done;
    case SendResult::QueueFull:
      return StationControl::Outcome::QueueFull;
    case SendResult::Closed:
      return StationControl::Outcome::NotConnected;
  }
  // Reached only by a value outside the enumerators.
  return StationControl::Outcome::NotConnected;
}

}  // namespace

StationControl::Outcome MasterServer::SendToStation(std::string_view station,
                                                    std::span<const uint8_t> plain) {
  const std::shared_ptr<StationSession> session = Find(station);
  if (!session) return Outcome::NotConnected;
  return OutcomeOf(session->SendPlain(plain));
}

StationControl::Outcome MasterServer::QuitStation(std::string_view station) {
  const std::shared_ptr<StationSession> session = Find(station);
  if (!session) return Outcome::NotConnected;
  return OutcomeOf(session->QuitAndClose());
}

StationControl::Outcome MasterServer::DropStation(std::string_view station) {
  const std::shared_ptr<StationSession> session = Find(station);
  if (!session) return Outcome::NotConnected;
  session->Drop();
  return Outcome::Done;
}

StationControl::FileAnswer MasterServer::RunFileCommand(std::string_view station,
                                                        const FileCommand& command) {
  const std::shared_ptr<StationSession> session = Find(station);
  if (!session) return {Outcome::NotConnected, {}};
  std::optional<std::string> answer = session->RunFileCommand(command);
  // The session was found but gave no answer, which the operator sees as not connected.
  if (!answer) return {Outcome::NotConnected, {}};
  return {Outcome::Done, std::move(*answer)};
}

std::vector<std::string> MasterServer::ConnectedStations() {
  std::vector<std::string> stations;
  MutexLock lock(sessions_lock_);
  for (const auto& [station, session] : signed_on_) {
    if (!session.expired()) stations.push_back(station);
  }
  return stations;
}

}  // namespace veltra
