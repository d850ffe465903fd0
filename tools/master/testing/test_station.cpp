/*
 * Plays a station against a master over a real TLS socket, driven step by step by the calling
 * test. Outgoing packets go through codec_, which hands the encoded bytes back to Send and so to
 * SSL_write. Incoming bytes go from Fill into pending_, are cut into packets by reader_ and
 * decoded by codec_ in Next. The TLS calls run inside Retry, which gives the non-blocking socket a
 * time limit and records the end of the connection in closed_ and closed_cleanly_.
 */
#include "tools/master/testing/test_station.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "config/station_settings.h"
#include "text/gbk_text.h"
#include "link/link_packets.h"

namespace veltra::test {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

std::string PayloadText(const Received& r) {
  // A payload without a zero byte is taken whole, since the search then stops at its end.
  const auto end = std::find(r.payload.begin(), r.payload.end(), uint8_t{0});
  return GbkToUtf8Lossy(std::string(r.payload.begin(), end));
}

TestStation::TestStation(const std::string& address, uint16_t port, const TestCert* credential)
    : ctx_(SSL_CTX_new(TLS_client_method())) {
  log_.FixLogDir((temp_ / "bin").string());
  if (credential != nullptr) {
    SSL_CTX_use_certificate(ctx_.get(), credential->cert.get());
    SSL_CTX_use_PrivateKey(ctx_.get(), credential->key.get());
  }
  socket_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  // The TCP connect runs while the socket still blocks, so it needs no polling; O_NONBLOCK is set
  // afterwards so that Retry can limit the handshake.
  if (::connect(socket_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
  fcntl(socket_.get(), F_SETFL, O_NONBLOCK);
  ssl_.reset(SSL_new(ctx_.get()));
  SSL_set_fd(ssl_.get(), socket_.get());
  // In the check that follows, 50 ms of silence count as success: Fill returns false but closed_
  // stays unset. Bytes read that early stay in pending_ for Next.
  connected_ = Retry([this] { return SSL_connect(ssl_.get()); }, 5s) > 0;
  // TLS 1.3 reports a refused client certificate only at the first read.
  if (connected_) connected_ = Fill(50ms) || !closed_;
}

bool TestStation::SendLink(const std::string& station, const std::string& password) {
  const ServerEntry server{station, "127.0.0.1", "地面", 1};
  const LinkPacketBytes link = BuildLinkPacket(server, password, 1);
  return link.error == LinkPacketError::None && SendLink(link.bytes);
}

bool TestStation::SendLink(std::span<const uint8_t> plain) {
  return codec_.SendPacket(plain.data(), static_cast<int>(plain.size()), false);
}

bool TestStation::SendPacket(PacketType type, PacketFlags flags, const Bytes& payload) {
  return SendPlain(MakePlainPacket(type, flags, payload));
}

bool TestStation::SendPlain(std::span<const uint8_t> plain) {
  return codec_.SendPacket(plain.data(), static_cast<int>(plain.size()), false);
}

// Goes round the codec, so a test can put bytes on the connection that form no valid packet.
bool TestStation::SendRaw(const Bytes& bytes) {
  return Send(bytes.data(), static_cast<int>(bytes.size()));
}

std::optional<Received> TestStation::Next(std::chrono::milliseconds limit, bool want_idle) {
  // One deadline covers the whole call; skipped idle packets and undecodable ones do not extend
  // it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::span<const uint8_t> input(pending_);
    const PacketReader::Result result = reader_.Take(input);
    // Take moves input past the bytes it used. With 100 bytes pending and 40 left in input, the
    // first 60 are erased here.
    pending_.erase(pending_.begin(), pending_.end() - static_cast<std::ptrdiff_t>(input.size()));
    if (result == PacketReader::Result::Packet) {
      Received r{reader_.header(), Bytes(kMaxPayload)};
      if (codec_.DecodePacket(reader_.packet(), r.payload.data(), kMaxPayload) == DecodeResult::Dropped) {
        ++undecodable_;
        continue;
      }
      // The buffer was made kMaxPayload long for the decoder and is now cut to the length in the
      // header.
      r.payload.resize(r.header.OrgLen);
      if (r.header.Type == PKT_IDLE && !want_idle) continue;
      return r;
    }
    if (result == PacketReader::Result::TooLong) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Time is checked only once the reader needs more bytes, so packets already in pending_ are
    // returned even after the limit or the close.
    if (left <= 0ms || !Fill(left)) return std::nullopt;
  }
}

bool TestStation::WaitForClose(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!closed_ && std::chrono::steady_clock::now() < deadline) Fill(100ms);
  return closed_;
}

bool TestStation::Send(const void* data, int length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  int done = 0;
  while (done < length) {
    // OpenSSL wants an unfinished write repeated with the same arguments; done changes only after
    // a success, so each retry passes them unchanged.
    const int n = Retry([&] { return SSL_write(ssl_.get(), bytes + done, length - done); }, 5s);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

template <typename Call>
int TestStation::Retry(Call call, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The call is made at least once, whatever the limit. A time-out returns 0 and leaves closed_
    // alone, which is how callers tell it from an ended connection.
    const int n = call();
    if (n > 0) return n;
    const int error = SSL_get_error(ssl_.get(), n);
    if (error == SSL_ERROR_ZERO_RETURN) closed_cleanly_ = true;
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      // SSL_get_error also looks at the thread's error queue, so leftovers would distort the
      // result of a later call.
      ERR_clear_error();
      closed_ = true;
      return n;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return 0;
    // The direction comes from the error, not from the call: a TLS read may need to write first,
    // and the reverse.
    pollfd pfd{socket_.get(), static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT),
               0};
    ::poll(&pfd, 1, static_cast<int>(left.count()));
  }
}

bool TestStation::Fill(std::chrono::milliseconds limit) {
  if (closed_) return false;
  uint8_t buffer[8192];
  const int n = Retry([&] { return SSL_read(ssl_.get(), buffer, sizeof buffer); }, limit);
  if (n <= 0) return false;
  pending_.insert(pending_.end(), buffer, buffer + n);
  return true;
}

}  // namespace veltra::test
