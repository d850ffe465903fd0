/*
 * Serves one station's TLS connection on one thread: Run does the handshake, loops in Serve and
 * finishes in Close. Bytes read are cut into packets, decoded, and passed to the sign-on or the
 * file work. Packets to send are encoded and appended to queued_ by Send; WriteOutgoing moves them
 * to outgoing_ and from there to the socket. Other threads leave the SSL object alone: they queue
 * packets or file commands or set flags, then write to an eventfd that ends the session's poll.
 * Separate locks guard the send queue, the command list and the station's name.
 */
#include "tools/master/station_session.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "text/gbk_text.h"
#include "tls/x509_text.h"
#include "tools/master/listen_socket.h"
#include "tools/master/master_root.h"
#include "tools/master/password_store.h"
#include "tools/master/server_tls.h"
#include "tools/master/station_number.h"

namespace veltra {
namespace {

// Room for the packets a control command or a file transfer queues at once;
// a full queue refuses further packets until the socket has taken some.
constexpr size_t kSendQueueLimit = 64 * 1024;
constexpr size_t kReadChunk = 16 * 1024;
constexpr int kMaxWrite = 16 * 1024;
// In milliseconds: however far off the next deadline is, the loop looks at its flags and timers at
// least about once a second while it waits.
constexpr int kLongestPoll = 1000;
// Every 256th data packet of a run is logged, besides its first and last.
constexpr uint64_t kDataLogInterval = 256;
// A connection dropped after its file data lingers this long for the FIN to
// be seen, so that the data before it are not lost to a reset.
constexpr int kDropLingerMs = 2000;
// A graceful close waits less for the station's own close: it has been told
// to go (Quit, close_notify) and a live station goes at once.
constexpr int kCloseDrainMs = 500;
// How long a caller of RunFileCommand waits for the session's thread to answer.
constexpr auto kFileCommandWait = std::chrono::seconds(5);

const char* LineTypeName(uint8_t line_type) {
  switch (line_type) {
    case 1:
      return "ground";
    case 2:
      return "satellite";
    default:
      return "unknown";
  }
}

// Belongs directly after the failed call. SSL_get_error looks at the error queue and so has to
// come before TakeOpenSslErrors empties it. The callers set errno to 0 before the TLS call, so a 0
// here means that the stream ended without an error from the system.
std::string SslErrorText(SSL* ssl, int result) {
  const int error = SSL_get_error(ssl, result);
  std::string text = TakeOpenSslErrors();
  if (error == SSL_ERROR_SYSCALL && text.empty()) {
    text = errno != 0 ? std::strerror(errno) : "end of stream without close_notify";
  }
  if (text.empty()) text = "TLS error " + std::to_string(error);
  return text;
}

}  // namespace

// Failures to make the eventfd or the SSL object are left for Run to report. Both codecs share the
// clock, log and cipher table, which must not be null; they differ in where their packets go:
// codec_ sends through this session, spoiling_codec_ through spoiler_, which alters the checksum
// first.
StationSession::StationSession(int id, UniqueFd socket, SSL_CTX* ctx,
                               const SessionSettings& settings, SessionObserver& observer,
                               MasterLog& log, Clock& clock)
    : id_(id),
      socket_(std::move(socket)),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      ssl_(SSL_new(ctx)),
      settings_(settings),
      observer_(observer),
      log_(log),
      clock_(clock),
      peer_(PeerName(socket_.get())),
      codec_log_([this](std::string_view line) {
        Log("codec: %.*s", static_cast<int>(line.size()), line.data());
      }),
      codec_(*this, clock, codec_log_, *settings.cipher_table),
      spoiler_(*this),
      spoiling_codec_(spoiler_, clock, codec_log_, *settings.cipher_table) {}

StationSession::~StationSession() {
  // The decoded buffer may still hold a station's password.
  OPENSSL_cleanse(decoded_.data(), decoded_.size());
}

void StationSession::Run() {
  // Send compares against this id to tell whether it has to wake the loop.
  session_thread_ = std::this_thread::get_id();
  // The sign-on limit runs from here for the handshake and the PKT_LINK together, so a slow
  // handshake leaves less time for the sign-on.
  started_ = clock_.TickCount();
  Log("connection accepted");
  if (!ssl_ || !wake_ || SSL_set_fd(ssl_.get(), socket_.get()) != 1) {
    Log("cannot set up TLS for the connection: %s", TakeOpenSslErrors().c_str());
    Close(End::Hard);
    return;
  }
  if (!Handshake()) {
    Close(End::Hard);
    return;
  }
  // Each way out of Run passes through Close once, so waiting commands are answered and the
  // observer hears of the end even when the handshake failed.
  Close(Serve());
}

// ---- any thread ----

SendResult StationSession::SendPlain(std::span<const uint8_t> plain) {
  // The codec encodes the packet and hands it to Send. Its plain false does not say why, so the
  // link state is asked afterwards: a closing session gives Closed, anything else QueueFull.
  const bool sent = codec_.SendPacket(plain.data(), static_cast<int>(plain.size()), true);
  if (sent) return SendResult::Sent;
  return IsLinkUp() ? SendResult::QueueFull : SendResult::Closed;
}

// When the Quit cannot be queued the session stays open, and the caller learns it from the result.
SendResult StationSession::QuitAndClose() {
  const SendResult result = SendPlain(QuitPacket());
  if (result == SendResult::Sent) CloseAfterFlush();
  return result;
}

void StationSession::CloseAfterFlush() {
  {
    // Set under the lock that Send takes, so no packet can be queued behind the last one; Serve
    // then closes once both send buffers are empty.
    MutexLock lock(send_lock_);
    closing_ = true;
  }
  close_after_flush_ = true;
  Wake();
}

// Ends the session without close_notify; packets still queued are discarded.
void StationSession::Drop() {
  drop_requested_ = true;
  Wake();
}

// Ends the session with close_notify. Packets still queued are discarded here as well;
// CloseAfterFlush is the call that lets them go out first.
void StationSession::Stop() {
  stop_requested_ = true;
  Wake();
}

// Hands a command to the session's thread and waits for its answer; nullopt means that the session
// has ended or does no file work. It must not be called on the session's own thread, which would
// wait for itself until the time is up.
std::optional<std::string> StationSession::RunFileCommand(const FileCommand& command) {
  // Shared, because after a time-out the caller leaves while the session may still hold the task,
  // carry it out and set its answer.
  auto task = std::make_shared<FileTask>();
  task->command = command;
  std::future<std::optional<std::string>> answer = task->answer.get_future();
  {
    MutexLock lock(tasks_lock_);
    // Checked under the same lock as the insertion: once AnswerLeftTasks has emptied the list, a
    // task added to it would get no answer.
    if (tasks_closed_) return std::nullopt;
    tasks_.push_back(task);
  }
  Wake();
  if (answer.wait_for(kFileCommandWait) != std::future_status::ready) {
    return "error station " + station() + " did not take the command in time";
  }
  return answer.get();
}

bool StationSession::ChecksumSpoiler::Send(const void* data, int length) {
  if (length < kHeaderSize) return false;
  std::vector<uint8_t> packet(static_cast<const uint8_t*>(data),
                              static_cast<const uint8_t*>(data) + length);
  constexpr size_t kChecksumOffset = 12;
  // Changes the encoded packet, after the codec has set its checksum. XOR with a value other than
  // zero changes each of the four bytes whatever it held, for example 0x00 to 0x5A, so the
  // checksum is certain to be a different one.
  for (size_t i = 0; i < 4; ++i) packet[kChecksumOffset + i] ^= 0x5A;
  return session_.Send(packet.data(), length);
}

std::string StationSession::station() const {
  MutexLock lock(label_lock_);
  return station_;
}

bool StationSession::Send(const void* data, int length) {
  {
    MutexLock lock(send_lock_);
    // A packet is queued whole or not at all. With 65000 bytes waiting, one of 536 still fits the
    // limit of 65536 and one of 537 is refused. Bytes already moved to outgoing_ do not count. The
    // test for a negative length comes before the cast, which would turn it into a huge size.
    if (closing_ || length < 0 || queued_.size() + static_cast<size_t>(length) > kSendQueueLimit) {
      return false;
    }
    queued_.append(static_cast<const char*>(data), static_cast<size_t>(length));
  }
  last_send_ = clock_.TickCount();
  // A wake of its own would only cost the session a write, a read and an
  // empty turn of its loop per packet.
  if (std::this_thread::get_id() != session_thread_.load()) Wake();
  return true;
}

bool StationSession::IsLinkUp() const {
  MutexLock lock(send_lock_);
  return !closing_;
}

void StationSession::Wake() {
  const uint64_t one = 1;
  // Fails only when the counter is full, and a full counter already wakes.
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

// ---- the session's thread ----

void StationSession::DrainWake() {
  uint64_t count = 0;
  // Nothing to read is no error: the wake was already taken.
  [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &count, sizeof count);
}

// Waits for the socket, a wake from another thread or the time-out. Ready does not say which of
// them came, so callers try their TLS call again or look at their state anew. A drop or stop
// request outranks the rest.
StationSession::Wait StationSession::WaitFor(short events, int timeout_ms) {
  pollfd fds[2] = {{socket_.get(), events, 0}, {wake_.get(), POLLIN, 0}};
  const int n = ::poll(fds, 2, timeout_ms);
  // A signal is no failure: the revents fields are still 0 then, and the caller gets Ready and
  // tries again.
  if (n < 0 && errno != EINTR) return Wait::Interrupted;
  if (fds[1].revents != 0) DrainWake();
  // Unread, a connection the station has left would only ever report its end.
  if (reading_stopped_ && (fds[0].revents & (POLLHUP | POLLERR)) != 0) drop_requested_ = true;
  if (drop_requested_ || stop_requested_) return Wait::Interrupted;
  return n == 0 ? Wait::TimedOut : Wait::Ready;
}

bool StationSession::Handshake() {
  for (;;) {
    // SSL_get_error judges by the thread's error queue as well as the result, and SslErrorText by
    // errno; leftovers from earlier calls would be taken for this one's failure.
    ERR_clear_error();
    errno = 0;
    const int result = SSL_accept(ssl_.get());
    if (result == 1) break;
    const int error = SSL_get_error(ssl_.get(), result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      std::string reason = SslErrorText(ssl_.get(), result);
      const long verify = SSL_get_verify_result(ssl_.get());
      if (verify != X509_V_OK)
        reason += " (certificate: " + std::string(X509_verify_cert_error_string(verify)) + ")";
      Log("TLS handshake failed: %s", reason.c_str());
      return false;
    }
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000100
    // it gives 512.
    const uint32_t elapsed = clock_.TickCount() - started_;
    if (elapsed >= settings_.sign_on_timeout_ms) {
      Log("no TLS handshake within %u ms: closing", settings_.sign_on_timeout_ms);
      return false;
    }
    // TLS may have to read in order to go on or have to write, so the wait is for the direction
    // that OpenSSL names.
    const short events = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
    const int timeout =
        static_cast<int>(std::min<uint32_t>(settings_.sign_on_timeout_ms - elapsed, kLongestPoll));
    if (WaitFor(events, timeout) == Wait::Interrupted) {
      Log("handshake abandoned");
      return false;
    }
  }
  // Close sends a close_notify only after this; SSL_shutdown is an error before the handshake is
  // complete.
  handshaken_ = true;
  last_send_ = clock_.TickCount();
  LogTlsDetails();
  return true;
}

void StationSession::LogTlsDetails() {
  Log("TLS handshake done: %s, %s", SSL_get_version(ssl_.get()),
      SSL_CIPHER_get_name(SSL_get_current_cipher(ssl_.get())));
  // The get0 form lends the certificate without a new reference, so it is not freed here. It is
  // null when the station sent none.
  if (const X509* cert = SSL_get0_peer_certificate(ssl_.get())) {
    Log("client certificate accepted: %s", Printable(SubjectName(cert)).c_str());
  }
}

// One turn reads, runs commands, queues what is due, writes, and then sleeps. Writing comes after
// the steps that queue packets because Send does not wake the loop for its own thread: a packet
// queued after the write would wait for the next turn.
StationSession::End StationSession::Serve() {
  for (;;) {
    if (drop_requested_) {
      Log("dropping the connection");
      return End::Hard;
    }
    if (stop_requested_) {
      Log("closing the connection: the master stops");
      return End::Graceful;
    }
    if (!reading_stopped_ && !ReadIncoming()) return end_;
    RunFileTasks();
    const uint32_t now = clock_.TickCount();
    SendIdleWhenDue(now);
    if (files_) files_->Pump();
    if (!WriteOutgoing()) return End::Hard;
    if (close_after_flush_ && AllWritten()) return End::Graceful;
    // Tested after the write, so the file data has left both buffers before the FIN is sent.
    if (drop_when_written_ && AllWritten()) {
      LingerAndClose();
      return End::Hard;
    }
    if (state_ == State::AwaitingLink && now - started_ >= settings_.sign_on_timeout_ms) {
      Log("no PKT_LINK within %u ms: closing", settings_.sign_on_timeout_ms);
      return End::Graceful;
    }
    // Once reading has stopped, asking for POLLIN would make poll return at once for data nobody
    // takes. POLLOUT is asked for only while a write is blocked, since a socket with room would
    // likewise end each wait.
    const short reading = reading_stopped_ ? short{0} : static_cast<short>(POLLIN);
    const short events = want_write_ ? static_cast<short>(reading | POLLOUT) : reading;
    // The result is not needed: the top of the loop tests the same flags again.
    WaitFor(events, PollTimeout(now));
  }
}

// The nearest deadline decides, capped by kLongestPoll. With an idle_ms of 30000 and the last
// packet 29600 ms ago the wait is 400 ms, or less if the file work is due sooner. Deadlines
// already passed give 0, not an unsigned difference below zero.
int StationSession::PollTimeout(uint32_t now) const {
  uint32_t timeout = kLongestPoll;
  if (state_ == State::SignedOn) {
    const uint32_t since_send = now - last_send_.load();
    timeout =
        std::min(timeout, since_send >= settings_.idle_ms ? 0 : settings_.idle_ms - since_send);
  }
  if (files_) timeout = std::min(timeout, files_->MillisUntilDue());
  if (state_ == State::AwaitingLink) {
    const uint32_t since_start = now - started_;
    timeout = std::min(timeout, since_start >= settings_.sign_on_timeout_ms
                                    ? 0
                                    : settings_.sign_on_timeout_ms - since_start);
  }
  return static_cast<int>(timeout);
}

// Any packet that Send queues renews last_send_ and so puts the keep-alive off.
void StationSession::SendIdleWhenDue(uint32_t now) {
  if (state_ != State::SignedOn || now - last_send_.load() < settings_.idle_ms) return;
  if (SendPlain(IdlePacket()) != SendResult::Sent) Log("cannot queue PKT_IDLE");
}

// Reads until OpenSSL has no more to give. Stopping earlier could leave data inside the SSL
// object, which reads ahead, and poll does not see those. On false, end_ says how Close is to end
// the connection.
bool StationSession::ReadIncoming() {
  std::array<uint8_t, kReadChunk> buffer;
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int n = SSL_read(ssl_.get(), buffer.data(), static_cast<int>(buffer.size()));
    if (n > 0) {
      if (!Consume(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)))) return false;
      continue;
    }
    switch (SSL_get_error(ssl_.get(), n)) {
      case SSL_ERROR_WANT_READ:
        return true;
      case SSL_ERROR_WANT_WRITE:
        want_write_ = true;
        return true;
      // The station's close_notify: an orderly end, unlike a stream that just stops, which the
      // default case reports as lost.
      case SSL_ERROR_ZERO_RETURN:
        Log("the station closed the connection");
        end_ = End::Graceful;
        return false;
      default:
        Log("connection lost: %s", SslErrorText(ssl_.get(), n).c_str());
        end_ = End::Hard;
        return false;
    }
  }
}

// One read can hold several packets or a part of one, so the reader is asked again until it needs
// more bytes than the input has.
bool StationSession::Consume(std::span<const uint8_t> input) {
  for (;;) {
    switch (reader_.Take(input)) {
      case PacketReader::Result::NeedMore:
        return true;
      case PacketReader::Result::TooLong: {
        const PacketHeader header = reader_.header();
        Log("received a packet of type %u announcing %u payload bytes, more than %d: closing",
            unsigned{TypeByte(header.Type)}, unsigned{header.DataLen}, kMaxPayload);
        end_ = End::Graceful;
        return false;
      }
      case PacketReader::Result::Packet:
        if (!HandlePacket()) return false;
        break;
    }
  }
}

// False ends the session, with end_ set. A packet that cannot be decoded or has no handler is
// logged and dropped, and the session goes on.
bool StationSession::HandlePacket() {
  const PacketHeader header = reader_.header();
  LogReceived(header);
  // After a refusal the station's packets are ignored while the notice and the Quit are still on
  // their way out.
  if (header.Type == PKT_IDLE || state_ == State::Refused) return true;
  if (state_ == State::AwaitingLink && header.Type != PKT_LINK) {
    Log("%s before sign-on: closing", PacketTypeName(header.Type));
    end_ = End::Graceful;
    return false;
  }
  const std::span<uint8_t> packet = reader_.packet();
  const std::optional<std::span<const uint8_t>> payload = Decode(packet);
  if (payload && header.Type == PKT_LINK) {
    if (state_ == State::AwaitingLink) {
      SignOn(*payload);
    } else {
      Log("repeated PKT_LINK ignored: already signed on");
    }
  } else if (payload && !(files_ && files_->OnPacket(header, *payload))) {
    Log("%s not handled by this master: dropped", PacketTypeName(header.Type));
  }
  // A PKT_LINK holds the station's password, in the packet and decoded. No
  // other packet carries a secret, and wiping the whole decode buffer after
  // each was the largest single cost of a fast upload.
  if (header.Type == PKT_LINK) {
    OPENSSL_cleanse(packet.data(), packet.size());
    OPENSSL_cleanse(decoded_.data(), decoded_.size());
  }
  return true;
}

// The span returned points into decoded_: the next packet overwrites it, and HandlePacket wipes it
// after a PKT_LINK, so whoever needs the data longer has to copy it.
std::optional<std::span<const uint8_t>> StationSession::Decode(std::span<uint8_t> packet) {
  const DecodeResult result =
      codec_.DecodePacket(packet, decoded_.data(), static_cast<int>(decoded_.size()));
  if (result == DecodeResult::Dropped) {
    Log("bad packet dropped");
    return std::nullopt;
  }
  return std::span<const uint8_t>(decoded_.data(), reader_.header().OrgLen);
}

// The number is checked before it becomes part of a path. The password arrives in GBK and is
// turned into UTF-8, the form that registration hashed; one that cannot be converted counts as
// wrong without a look at the store.
void StationSession::SignOn(std::span<const uint8_t> payload) {
  std::optional<StationAnnouncement> link = ParseStationLink(payload);
  if (!link) {
    Refuse("malformed PKT_LINK payload of " + std::to_string(payload.size()) + " bytes",
           kMalformedLinkNotice);
    return;
  }
  const std::string number = link->station_no;
  if (!IsValidStationNumber(number)) {
    Refuse('"' + Printable(GbkToUtf8Lossy(number)) + "\" is not a valid station number",
           kRefusedNotice);
    OPENSSL_cleanse(link->password.data(), link->password.size());
    return;
  }
  std::optional<std::string> password = GbkToUtf8(link->password);
  const StoreVerdict verdict = password ? CheckStationPassword(settings_.root, number, *password)
                                        : StoreVerdict::WrongPassword;
  // Both clear copies are wiped before the verdict is acted on, so the early return for a refusal
  // leaves neither behind, and Accept gets the announcement with its password blanked.
  OPENSSL_cleanse(link->password.data(), link->password.size());
  if (password) OPENSSL_cleanse(password->data(), password->size());
  if (verdict != StoreVerdict::Accepted) {
    // The log names the exact verdict, while the station gets the same notice for an unknown
    // number as for a wrong password and cannot tell them apart.
    Refuse("station " + number + ": " + StoreVerdictText(verdict), kRefusedNotice);
    return;
  }
  Accept(*link);
}

void StationSession::Accept(const StationAnnouncement& link) {
  {
    // Other threads read the name through station() and Label. The lock is released before Log is
    // called, because Log takes it again to build the label.
    MutexLock lock(label_lock_);
    station_ = link.station_no;
  }
  state_ = State::SignedOn;
  Log("signed on: client version %u, user type %u, line type %u (%s)", link.version,
      unsigned{link.usr_type}, unsigned{link.line_type}, LineTypeName(link.line_type));
  // The chain stops at the first packet that cannot be queued, so the station does not get a
  // PKT_ACK_READY without the packets that belong before it.
  const bool sent =
      SendPlain(MasterLinkPacket(settings_.newest_version, settings_.logo)) == SendResult::Sent &&
      SendPlain(TimePacket(static_cast<int32_t>(clock_.Now()))) == SendResult::Sent &&
      SendPlain(AckReadyPacket()) == SendResult::Sent;
  if (!sent) Log("cannot queue the sign-on answer");
  // The file work starts after the sign-on answer: the listing follows
  // PKT_ACK_READY.
  if (settings_.file_ids != nullptr) {
    files_ = std::make_unique<FileWork>(
        link.station_no, StationDir(settings_.root, link.station_no), settings_.files,
        *settings_.file_ids, static_cast<FileLink&>(*this), clock_);
    files_->Start();
  }
  // shared_from_this requires that the session is owned by a shared_ptr.
  observer_.OnSignedOn(shared_from_this());
}

void StationSession::Refuse(const std::string& reason, const char* notice) {
  Log("sign-on refused: %s", reason.c_str());
  state_ = State::Refused;
  // Both go out whatever becomes of the first: the station is closed either way.
  const SendResult told = SendPlain(*NoticePacket(notice, false));
  const SendResult quit = SendPlain(QuitPacket());
  if (told != SendResult::Sent || quit != SendResult::Sent) Log("cannot queue the refusal");
  // Comes after the two sends, because from here on Send refuses packets.
  CloseAfterFlush();
}

// Swapping the whole queue out keeps the lock short, and SSL_write runs without it. outgoing_ is
// refilled only when empty, because a blocked write has to be repeated with the same bytes. 40000
// queued bytes go out as writes of at most 16384, 16384 and 7232.
bool StationSession::WriteOutgoing() {
  want_write_ = false;
  for (;;) {
    if (outgoing_.empty()) {
      MutexLock lock(send_lock_);
      outgoing_.swap(queued_);
    }
    if (outgoing_.empty()) return true;
    ERR_clear_error();
    errno = 0;
    const int length = static_cast<int>(std::min<size_t>(outgoing_.size(), kMaxWrite));
    const int n = SSL_write(ssl_.get(), outgoing_.data(), length);
    if (n > 0) {
      // A write can take fewer bytes than offered; the rest moves to the front for the next round.
      outgoing_.erase(0, static_cast<size_t>(n));
      continue;
    }
    switch (SSL_get_error(ssl_.get(), n)) {
      case SSL_ERROR_WANT_WRITE:
        want_write_ = true;
        return true;
      case SSL_ERROR_WANT_READ:
        return true;
      default:
        Log("cannot send: %s", SslErrorText(ssl_.get(), n).c_str());
        return false;
    }
  }
}

// For the session's thread: WriteOutgoing shortens outgoing_ there without the lock, which
// protects queued_ against the other threads.
bool StationSession::AllWritten() {
  MutexLock lock(send_lock_);
  return outgoing_.empty() && queued_.empty();
}

void StationSession::Close(End end) {
  // Comes first, so that threads waiting in RunFileCommand are let go before the closing steps,
  // which can take up to kCloseDrainMs.
  AnswerLeftTasks();
  // The file work holds a reference to this session as its link, and ends while the session can
  // still serve it.
  files_.reset();
  {
    MutexLock lock(send_lock_);
    // From here on senders get Closed instead of filling a queue that nobody empties.
    closing_ = true;
    queued_.clear();
  }
  if (end == End::Graceful && handshaken_) {
    ERR_clear_error();
    SSL_shutdown(ssl_.get());  // sends close_notify; the station's answer is not awaited
    ERR_clear_error();
    // A station that wrote after its last read (a keep-alive crossing a
    // refusal) would otherwise get a reset, and lose the notice and the Quit.
    ShutdownAndDrain(kCloseDrainMs);
  }
  socket_.reset();
  Log("connection closed");
  observer_.OnEnded(*this);
  // Set last, after the socket is closed and the observer has returned.
  finished_ = true;
}

// Data packets come in runs of thousands: the first of a run, every 256th
// and the last are logged. A file request and a file's confirmation, two of
// every file a station fetches, are logged by the file work in its own
// words instead: a line less each on a run of thousands of small files.
void StationSession::LogReceived(const PacketHeader& header) {
  // Returns before the counter is touched, so these two types do not end a run of data packets.
  if (header.Type == PKT_FILE_REQUEST || header.Type == PKT_FILE_DONE) return;
  const bool data = header.Type == PKT_FILE_DATA;
  if (data) ++data_run_;
  const bool last = header.Flags.Has(PF_LAST);
  // A run of 600 packets whose last one carries PF_LAST is logged at 1, 256, 512 and 600.
  if (!data || data_run_ == 1 || data_run_ % kDataLogInterval == 0 || last) {
    std::string run;
    if (data) run = " (data packet " + std::to_string(data_run_) + " of a run)";
    Log("received %s (type %u) flags 0x%02X DataLen %u ZipLen %u OrgLen %u%s",
        PacketTypeName(header.Type), unsigned{TypeByte(header.Type)}, unsigned{header.Flags.bits()},
        unsigned{header.DataLen}, unsigned{header.ZipLen}, unsigned{header.OrgLen}, run.c_str());
  }
  // Another packet type ends the run too, so a file cut short does not carry its count into the
  // next.
  if (!data || last) data_run_ = 0;
}

void StationSession::RunFileTasks() {
  std::vector<std::shared_ptr<FileTask>> tasks;
  {
    MutexLock lock(tasks_lock_);
    // Takes the whole list at once, so the commands run without the lock and other threads can
    // queue more meanwhile.
    tasks.swap(tasks_);
  }
  for (const std::shared_ptr<FileTask>& task : tasks) {
    if (task->command.kind == FileCommand::Kind::StopReading && files_) {
      // Serve then skips reading but still writes and sends keep-alives; WaitFor takes over
      // noticing that the station has gone.
      reading_stopped_ = true;
      Log("no longer reading the station's packets (keep-alives go on)");
      task->answer.set_value("ok " + station() + " is no longer read; keep-alives go on");
    } else if (files_) {
      task->answer.set_value(files_->Run(task->command));
    } else {
      task->answer.set_value(std::nullopt);
    }
  }
}

void StationSession::AnswerLeftTasks() {
  std::vector<std::shared_ptr<FileTask>> tasks;
  {
    MutexLock lock(tasks_lock_);
    // Closing the list and emptying it under one lock leaves no gap: a task is either answered
    // below or turned away by RunFileCommand.
    tasks_closed_ = true;
    tasks.swap(tasks_);
  }
  for (const std::shared_ptr<FileTask>& task : tasks) task->answer.set_value(std::nullopt);
}

// Both codecs end in the same send queue, so a packet with a spoiled checksum keeps its place
// among the others.
bool StationSession::SendFilePacket(std::span<const uint8_t> plain, bool spoil_checksum) {
  PacketCodec& codec = spoil_checksum ? spoiling_codec_ : codec_;
  return codec.SendPacket(plain.data(), static_cast<int>(plain.size()), true);
}

// Bytes not yet taken by OpenSSL, from both buffers. Like AllWritten it reads outgoing_ and so
// belongs on the session's thread.
size_t StationSession::Unsent() const {
  MutexLock lock(send_lock_);
  return queued_.size() + outgoing_.size();
}

// Ends the TCP stream after what was written (a FIN, no close_notify).
void StationSession::LingerAndClose() {
  Log("dropping the connection after its file data, without close_notify");
  ShutdownAndDrain(kDropLingerMs);
}

// Sends a FIN after what was written, then reads until the station closes
// too (at most limit_ms): closing at once with unread bytes would reset
// the connection and could discard data still on their way.
void StationSession::ShutdownAndDrain(int limit_ms) {
  ::shutdown(socket_.get(), SHUT_WR);
  const uint32_t start = clock_.TickCount();
  for (;;) {
    const uint32_t elapsed = clock_.TickCount() - start;
    if (elapsed >= static_cast<uint32_t>(limit_ms)) return;
    pollfd fd{socket_.get(), POLLIN, 0};
    // Each wait gets what is left of the limit, 500 ms after 1500 of 2000, so a station that keeps
    // sending cannot prolong the drain.
    if (::poll(&fd, 1, limit_ms - static_cast<int>(elapsed)) <= 0) return;
    uint8_t buffer[4096];
    // Reads the socket directly, past TLS: the bytes are thrown away and need no decrypting.
    const ssize_t n = ::read(socket_.get(), buffer, sizeof buffer);
    // 0 is the station's own FIN and ends the drain, as does a real error; an interrupted or empty
    // read goes round again.
    if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN))) return;
  }
}

// Gives for example "#7", the peer's name and, once signed on, "station 4711". It takes
// label_lock_, so the lock must not be held when Log is called.
std::string StationSession::Label() const {
  std::string label = '#' + std::to_string(id_) + " " + peer_;
  MutexLock lock(label_lock_);
  if (!station_.empty()) label += " station " + station_;
  return label;
}

void StationSession::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatV(format, args);
  va_end(args);
  log_.Line('[' + Label() + "] " + text);
}

}  // namespace veltra
