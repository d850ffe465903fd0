#pragma once
// The station's end of a connection to a real master, written for tests: a
// TLS client on a non-blocking socket, the station's packet codec over it,
// and the master's own packet reader to cut what arrives. It reads only when
// asked to (Next, WaitForClose), so a test can play a station that stops
// reading.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "log/event_log.h"
#include "link/cipher_table.h"
#include "link/packet.h"
#include "link/packet_codec.h"
#include "tls/openssl_ptr.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_pki.h"
#include "tools/master/packet_reader.h"
#include "platform/unique_fd.h"

namespace veltra::test {

struct Received {
  PacketHeader header;
  std::vector<uint8_t> payload;
};

// The text of a PKT_NOTICE payload, up to its terminator, in UTF-8.
std::string PayloadText(const Received& r);

class TestStation : private PacketSink {
 public:
  // Connects and completes the handshake; check connected().
  TestStation(const std::string& address, uint16_t port, const TestCert* credential = nullptr);

  bool connected() const { return connected_; }
  // The connection has ended: with close_notify (clean) or without.
  bool closed() const { return closed_; }
  bool closed_cleanly() const { return closed_cleanly_; }
  // Packets that arrived but failed to decode (checksum, cipher, ...).
  int undecodable() const { return undecodable_; }

  bool SendLink(const std::string& station, const std::string& password);
  bool SendLink(std::span<const uint8_t> plain);
  bool SendPacket(PacketType type, PacketFlags flags, const std::vector<uint8_t>& payload = {});
  // A whole plain packet (header with Type and Flags, then the payload).
  bool SendPlain(std::span<const uint8_t> plain);
  bool SendRaw(const std::vector<uint8_t>& bytes);

  // The next packet other than PKT_IDLE (unless idle is wanted), decoded;
  // nothing when none comes in time or the connection ends.
  std::optional<Received> Next(std::chrono::milliseconds limit = std::chrono::seconds(5),
                               bool want_idle = false);
  // Waits for the end of the connection, ignoring what comes before it.
  bool WaitForClose(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  bool Send(const void* data, int length) override;
  bool IsLinkUp() const override { return !closed_; }

  // Runs the TLS call until it stops asking to wait, for at most limit.
  template <typename Call>
  int Retry(Call call, std::chrono::milliseconds limit);
  // Reads what arrives within the limit into pending_; false when nothing
  // came (time-out or the end of the connection).
  bool Fill(std::chrono::milliseconds limit);

  TempDir temp_;
  TestClock clock_;
  EventLog log_{clock_};
  CipherTable table_ = DefaultCipherTable();
  PacketCodec codec_{*this, clock_, log_, table_};
  SSL_CTX_Ptr ctx_;
  UniqueFd socket_;
  SSL_Ptr ssl_;
  PacketReader reader_;
  std::vector<uint8_t> pending_;
  bool connected_ = false;
  bool closed_ = false;
  bool closed_cleanly_ = false;
  int undecodable_ = 0;
};

}  // namespace veltra::test
