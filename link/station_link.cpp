#include "link/station_link.h"

#include <openssl/ssl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "link/error_text.h"
#include "link/link_packets.h"
#include "link/peer_alert.h"
#include "tls/tls_context.h"
#include "tls/x509_text.h"

namespace veltra {
namespace {

// Logs what the master's alert says about the station's certificate; false
// when the error queue holds no such alert.
bool LogCertificateAlert(Logger& log) {
  const std::optional<int> alert = ReceivedAlertInErrorQueue();
  if (!alert) return false;
  const std::optional<std::string> line = CertificateAlertLine(*alert);
  if (!line) return false;
  log.Log("%s", line->c_str());
  return true;
}

}  // namespace

StationLink::StationLink(Clock& clock, Logger& log, SharedLinkState& link_state, const CipherTable& table,
                         StationLinkOwner& owner, const StopSignal& stop)
    : SSLSocket(clock),
      log_(log),
      link_state_(link_state),
      owner_(owner),
      codec_(*this, clock, log, table, &stop),
      receiver_(codec_, log) {}

StationLink::~StationLink() { Close(false, SocketError::None); }

bool StationLink::IsLinkUp() const { return link_state_ == LinkState::Up; }

ReceiveResult StationLink::DealReceive(SocketError error, const PacketRoute& route) {
  // Cleared before the buffer is read: bytes that come after the read post
  // an event of their own. The exchange also makes the worker's appends that
  // preceded its own exchange visible here.
  if (error == SocketError::None) receive_posted_.exchange(false, std::memory_order_acq_rel);
  return receiver_.DealReceive(error, *this, route);
}

SSL* StationLink::SslObject() const {
  SSL* ssl = nullptr;
  if (BIO* bio = GetBio()) BIO_get_ssl(bio, &ssl);
  return ssl;
}

void StationLink::OnSocketCreated() {
  // Closing never waits for unsent data.
  const linger no_linger{0, 0};
  if (const SocketError error = SetSocketOption(SO_LINGER, &no_linger, sizeof no_linger); error != SocketError::None) {
    log_.Log("The socket could not be set to close without lingering (SO_LINGER off), ErrorNo: %d",
             ErrorNumber(error));
  }
  // Every packet is queued whole and written in one TLS record, so no write
  // is a fragment that Nagle's rule would usefully hold: without it a file's
  // confirmation and the next file's request, two small writes, wait for the
  // master's delayed acknowledgement (about 40 ms a file).
  const int no_delay = 1;
  if (const SocketError error = SetSocketOption(TCP_NODELAY, &no_delay, sizeof no_delay, IPPROTO_TCP);
      error != SocketError::None) {
    log_.Log("The socket could not be set to send at once (TCP_NODELAY), ErrorNo: %d", ErrorNumber(error));
  }
  // 0: the kernel sizes the receive window itself, growing it with the
  // line's round trip; a fixed small buffer caps a long line's throughput.
  const int receive_buffer = receive_buffer_size_.load();
  if (receive_buffer <= 0) return;
  if (const SocketError error = SetSocketOption(SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
      error != SocketError::None) {
    log_.Log("The socket's receive buffer could not be set to %d bytes (SO_RCVBUF), ErrorNo: %d", receive_buffer,
             ErrorNumber(error));
  }
}

void StationLink::SetServerIdentityRule(bool check, const std::string& name) {
  identity_.check = check;
  identity_.name = name;
}

void StationLink::OnTlsCreated(SSL* ssl) {
  identity_.dialled = PeerAddress().sin_addr;
  // Unlinked, the verify callback refuses the server: nothing to do here.
  (void)ExpectServerIdentity(ssl, &identity_);
  if (!identity_.check) {
    log_.Log("警告：未检查服务器证书是否属于主站（MasterCertCheck=0），同一CA签发的任何证书都会被当作主站证书");
  }
}

void StationLink::OnConnect(SocketError error) {
  receiver_.Reset();
  if (error == SocketError::None) {
    OnConnected();
  } else {
    OnConnectFailed(error);
  }
}

void StationLink::OnConnected() {
  if (SSL* ssl = SslObject()) LogServerCertificate(ssl, log_);
  log_.Log("小站端等待主站应答......");
  link_state_ = LinkState::Up;
  owner_.OnLinkUp();
  if (!owner_.SendLink()) {
    const SocketError code = LastSocketError();
    log_.Log("小站端发送LINK PACKET失败，系统无法正常运行，error=%d（%s）", ErrorNumber(code), ErrorText(code).c_str());
    link_state_ = LinkState::Down;
    Close(false, SocketError::None);
    return;
  }
  log_.Log("小站端与服务器连接成功,等待主站应答......");
}

void StationLink::OnConnectFailed(SocketError error) {
  if (error == SocketError::HandshakeFailed) {
    // A refused certificate has been logged by the verify callback already.
    SSL* ssl = SslObject();
    if (ssl != nullptr && SSL_get_verify_result(ssl) == X509_V_OK && !LogCertificateAlert(log_)) {
      log_.Log("与服务器握手失败");
    }
  } else {
    log_.Log("小站端与服务器连接失败，ErrorNo:%d（%s） 重试...", ErrorNumber(error), ErrorText(error).c_str());
  }
  DumpOpenSslErrors(log_);
  link_state_ = LinkState::Down;
  Close(false, SocketError::None);
  if (!owner_.IsTokenPresent()) log_.Log("EKey已拔出或已损坏导致连接失败！请检查EKey并重启程序！");
}

// The socket reports every read; at full speed that would post an event a
// record while the loop thread still has the earlier ones to handle. A
// failure is always posted.
void StationLink::OnReceive(SocketError error) {
  const bool bytes = error == SocketError::None;
  if (bytes && receive_posted_.exchange(true, std::memory_order_acq_rel)) return;
  if (!owner_.PostLinkEvent(error) && bytes) receive_posted_.store(false);
}

void StationLink::OnIdle(unsigned /*elapsed_ms*/) { SendIdle(codec_); }

void StationLink::OnReceiveTimeout(unsigned elapsed_ms) {
  log_.Log("与服务器的连接超时%d毫秒，连接断开", static_cast<int>(elapsed_ms));
  Close(false, SocketError::TimedOut);
}

void StationLink::OnSendStalled(unsigned elapsed_ms) {
  log_.Log("主站%d毫秒没有接收小站发送的数据，连接断开", static_cast<int>(elapsed_ms));
  Close(false, SocketError::TimedOut);
}

void StationLink::OnClose(SocketError error) {
  // A TLS 1.3 master refuses the certificate after the handshake, so the
  // refusal ends what looked like a good connection.
  LogCertificateAlert(log_);
  if (link_state_ != LinkState::Down) {
    if (error == SocketError::None) {
      log_.Log("连接断开：主站服务器断开连接");
    } else if (error == SocketError::ConnectionAborted) {
      log_.Log("连接断开");
    } else {
      log_.Log("连接断开：%d，%s", ErrorNumber(error), ErrorText(error).c_str());
    }
  } else {
    log_.Log("连接断开");
  }
  DumpOpenSslErrors(log_);
  link_state_ = LinkState::Down;
  // A sender waiting for room sees the link gone at once.
  codec_.NoteRoom();
  // What the master sent before it closed is still read and handled (a
  // quit, a notice); the partial packet is forgotten when the next
  // connection begins.
}

}  // namespace veltra
