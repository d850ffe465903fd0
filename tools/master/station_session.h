#pragma once
// One station's connection to the master, run on a thread of its own: the TLS
// handshake, the sign-on with PKT_LINK, then packets until either side ends
// it. Other threads (the control commands) send packets through the session's
// queue and ask it to quit or drop; only the session's thread touches the
// socket and the TLS object.

#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "link/cipher_table.h"
#include "link/packet_codec.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "tls/openssl_ptr.h"
#include "tools/master/line_logger.h"
#include "tools/master/file_commands.h"
#include "tools/master/file_context.h"
#include "tools/master/file_ids.h"
#include "tools/master/file_work.h"
#include "tools/master/master_log.h"
#include "link/control_payloads.h"
#include "link/link_packets.h"
#include "transfer/file_dir_entry.h"
#include "transfer/upload_messages.h"
#include "tools/master/packet_reader.h"
#include "platform/unique_fd.h"

namespace veltra {

struct SessionSettings {
  std::filesystem::path root;
  int32_t newest_version = 20070816;
  bool logo = false;
  // PKT_IDLE goes out after this long without sending.
  uint32_t idle_ms = 10000;
  // The TLS handshake and the station's PKT_LINK must both come within this
  // time after the connection was accepted.
  uint32_t sign_on_timeout_ms = 30000;
  const CipherTable* cipher_table = nullptr;  // outlives every session
  FileSettings files;
  FileIdRegistry* file_ids = nullptr;  // outlives every session
};

// The texts a refused station is told, in PKT_NOTICE. Unknown stations and
// wrong passwords get the same text, so that it reveals neither.
inline constexpr const char* kRefusedNotice = "小站号或密码错误，拒绝连接";
inline constexpr const char* kMalformedLinkNotice = "登录包格式错误，拒绝连接";

class StationSession;

// What a session reports to the server, from the session's thread.
class SessionObserver {
 public:
  virtual ~SessionObserver() = default;
  virtual void OnSignedOn(const std::shared_ptr<StationSession>& session) = 0;
  virtual void OnEnded(StationSession& session) = 0;
};

enum class [[nodiscard]] SendResult { Sent, Closed, QueueFull };

class StationSession final : public PacketSink,
                             private FileLink,
                             public std::enable_shared_from_this<StationSession> {
 public:
  StationSession(int id, UniqueFd socket, SSL_CTX* ctx, const SessionSettings& settings,
                 SessionObserver& observer, MasterLog& log, Clock& clock);
  ~StationSession() override;
  StationSession(const StationSession&) = delete;
  StationSession& operator=(const StationSession&) = delete;

  // The session's thread: runs the connection until it ends, then closes it.
  void Run();

  // Any thread. Sends a plain packet through the codec without waiting.
  SendResult SendPlain(std::span<const uint8_t> plain);
  // Sends PKT_QUIT, then closes with a TLS close_notify once it is written.
  // Nothing changes unless the packet could be queued.
  SendResult QuitAndClose();
  // Closes the TCP connection at once, without PKT_QUIT or close_notify.
  void Drop();
  // The master stops: close with a close_notify.
  void Stop();
  // Any thread but the session's: runs a file command on the session's
  // thread and returns its answer line; nothing when the session ends first.
  [[nodiscard]] std::optional<std::string> RunFileCommand(const FileCommand& command)
      EXCLUDES(tasks_lock_);

  // The signed-on station's number; empty before sign-on.
  std::string station() const EXCLUDES(label_lock_);
  bool finished() const { return finished_.load(); }

  // PacketSink, any thread: the queue to the socket.
  bool Send(const void* data, int length) override EXCLUDES(send_lock_);
  bool IsLinkUp() const override EXCLUDES(send_lock_);

 private:
  enum class State { AwaitingLink, SignedOn, Refused };
  enum class End { Graceful, Hard };
  enum class Wait { Ready, TimedOut, Interrupted };

  // Hands packets to the session's queue with their checksum made wrong.
  class ChecksumSpoiler final : public PacketSink {
   public:
    explicit ChecksumSpoiler(StationSession& session) : session_(session) {}
    bool Send(const void* data, int length) override;
    bool IsLinkUp() const override { return session_.IsLinkUp(); }

   private:
    StationSession& session_;
  };

  struct FileTask {
    FileCommand command;
    std::promise<std::optional<std::string>> answer;
  };

  bool Handshake();
  void LogTlsDetails();
  End Serve();
  bool ReadIncoming();
  bool Consume(std::span<const uint8_t> input);
  bool HandlePacket();
  std::optional<std::span<const uint8_t>> Decode(std::span<uint8_t> packet);
  void SignOn(std::span<const uint8_t> payload);
  void Accept(const StationAnnouncement& link) EXCLUDES(label_lock_);
  void Refuse(const std::string& reason, const char* notice);
  // Takes no more packets and closes once the queue is written.
  void CloseAfterFlush() EXCLUDES(send_lock_);
  bool WriteOutgoing() EXCLUDES(send_lock_);
  bool AllWritten() EXCLUDES(send_lock_);
  void SendIdleWhenDue(uint32_t now);
  int PollTimeout(uint32_t now) const;
  Wait WaitFor(short events, int timeout_ms);
  void DrainWake();
  void Wake();
  void Close(End end) EXCLUDES(send_lock_, tasks_lock_);

  void Log(const char* format, ...) VELTRA_PRINTF(2, 3) EXCLUDES(label_lock_);
  std::string Label() const EXCLUDES(label_lock_);
  void LogReceived(const PacketHeader& header);
  void RunFileTasks() EXCLUDES(tasks_lock_);
  void AnswerLeftTasks() EXCLUDES(tasks_lock_);
  void LingerAndClose();
  void ShutdownAndDrain(int limit_ms);

  // FileLink, on the session's thread.
  bool SendFilePacket(std::span<const uint8_t> plain, bool spoil_checksum) override;
  size_t Unsent() const override EXCLUDES(send_lock_);
  void DropWhenWritten() override { drop_when_written_ = true; }
  void FileLog(const std::string& line) override { Log("%s", line.c_str()); }

  const int id_;
  UniqueFd socket_;
  UniqueFd wake_;  // eventfd: another thread has work for the session
  SSL_Ptr ssl_;
  const SessionSettings settings_;
  SessionObserver& observer_;
  MasterLog& log_;
  Clock& clock_;
  const std::string peer_;
  LineLogger codec_log_;  // the codec's lines, as "codec: ..." lines of the connection
  PacketCodec codec_;
  ChecksumSpoiler spoiler_;
  PacketCodec spoiling_codec_;

  // Session thread only.
  State state_ = State::AwaitingLink;
  End end_ = End::Graceful;
  bool handshaken_ = false;
  bool want_write_ = false;
  uint32_t started_ = 0;
  std::string outgoing_;  // taken from queued_, being written
  PacketReader reader_;
  std::array<uint8_t, kMaxPayload> decoded_{};
  std::unique_ptr<FileWork> files_;  // from sign-on
  bool drop_when_written_ = false;
  bool reading_stopped_ = false;  // the stop-reading command: the socket is not read any more
  uint64_t data_run_ = 0;  // data packets received since the last other packet

  // The three locks are leaves: nothing else is taken while one is held.
  mutable Mutex send_lock_;
  std::string queued_ GUARDED_BY(send_lock_);
  bool closing_ GUARDED_BY(send_lock_) = false;

  mutable Mutex label_lock_;
  std::string station_ GUARDED_BY(label_lock_);

  Mutex tasks_lock_;
  std::vector<std::shared_ptr<FileTask>> tasks_ GUARDED_BY(tasks_lock_);
  bool tasks_closed_ GUARDED_BY(tasks_lock_) = false;

  std::atomic<uint32_t> last_send_{0};
  // The thread that runs the session: what it queues itself is written in
  // the same turn of its loop, so only other threads need to wake it.
  std::atomic<std::thread::id> session_thread_{};
  std::atomic<bool> close_after_flush_{false};
  std::atomic<bool> drop_requested_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> finished_{false};
};

}  // namespace veltra
