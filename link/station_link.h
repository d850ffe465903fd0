#pragma once
// The station's one connection to the master: the TLS socket with the
// station's reactions to its events, the packet codec that travels over it
// and the receiver that cuts the incoming stream into packets.

#include <atomic>
#include <cstdint>
#include <string>

#include "link/link_state.h"
#include "log/logger.h"
#include "link/cipher_table.h"
#include "link/packet_codec.h"
#include "link/packet_dispatch.h"
#include "link/packet_receiver.h"
#include "platform/clock.h"
#include "net/ssl_socket.h"
#include "tls/server_identity.h"

namespace veltra {

// Settings of the link, the same for every connection.
inline constexpr unsigned kLinkIdleIntervalMs = 15000;
inline constexpr unsigned kLinkReceiveTimeoutMs = 30000;
inline constexpr int kLinkSendQueueLimit = 8192;
inline constexpr int kLinkSendLowWater = 4096;
inline constexpr uint16_t kMasterPort = 7011;
// The socket's receive buffer: 0 leaves it to the kernel's autotuning.
inline constexpr int kLinkReceiveBufferSize = 0;

// What the link needs from the station object; called on the Socket Thread.
class StationLinkOwner {
 public:
  virtual ~StationLinkOwner() = default;
  // The connection is up: no upload is current any more.
  virtual void OnLinkUp() = 0;
  // Sends PKT_LINK for the current server; false when it failed (logged).
  [[nodiscard]] virtual bool SendLink() = 0;
  // False when a client certificate is in use and its token is gone.
  virtual bool IsTokenPresent() = 0;
  // Posts the link event to the loop thread.
  virtual bool PostLinkEvent(SocketError error) = 0;
};

class StationLink final : public SSLSocket, public PacketSink, public ByteSource {
 public:
  // stop: the station's; it ends a sender's wait for room in the send queue.
  StationLink(Clock& clock, Logger& log, SharedLinkState& link_state, const CipherTable& table,
              StationLinkOwner& owner, const StopSignal& stop);
  ~StationLink() override;

  // Loop thread, for each posted link event.
  [[nodiscard]] ReceiveResult DealReceive(SocketError error, const PacketRoute& route);

  PacketCodec& codec() { return codec_; }

  // Whom the master's certificate must name (tls/server_identity.h). Set
  // before the first Connect.
  void SetServerIdentityRule(bool check, const std::string& name);
  // Bytes of SO_RCVBUF for the next connections; 0 (the default) keeps the
  // kernel's own sizing.
  void SetReceiveBufferSize(int bytes) { receive_buffer_size_ = bytes; }

  // PacketSink: the link's send queue; ByteSource: its receive buffer.
  [[nodiscard]] bool Send(const void* data, int length) override { return SSLSocket::Send(data, length); }
  bool IsLinkUp() const override;
  bool HasRoom() override { return !IsSendQueueFull(); }
  bool SendPastLimit(const void* data, int length) override {
    SSLSocket::SendPastLimit(data, length);
    return true;
  }
  unsigned Read(void* buffer, unsigned length) override { return SSLSocket::Read(buffer, length); }

 protected:
  void OnSocketCreated() override;
  void OnTlsCreated(SSL* ssl) override;
  void OnConnect(SocketError error) override;
  void OnReceive(SocketError error) override;
  void OnSendRoom() override { codec_.NoteRoom(); }
  void OnIdle(unsigned elapsed_ms) override;
  void OnReceiveTimeout(unsigned elapsed_ms) override;
  void OnSendStalled(unsigned elapsed_ms) override;
  void OnClose(SocketError error) override;

 private:
  void OnConnected();
  void OnConnectFailed(SocketError error);
  SSL* SslObject() const;

  Logger& log_;
  SharedLinkState& link_state_;
  StationLinkOwner& owner_;
  PacketCodec codec_;
  PacketReceiver receiver_;
  // The rule from the owner, and the address of each attempt; worker thread
  // once connecting has begun.
  ServerIdentity identity_;
  std::atomic<int> receive_buffer_size_{kLinkReceiveBufferSize};
  // A link event for received bytes is posted and not yet handled: it takes
  // every byte buffered by then, so the reads before it post no other.
  std::atomic<bool> receive_posted_{false};
};

}  // namespace veltra
