#pragma once
// The two packets that the station core builds itself: the PKT_IDLE
// keep-alive and the PKT_LINK announcement made after each TLS handshake.

#include <array>
#include <cstdint>
#include <string_view>

#include "config/station_settings.h"
#include "link/packet.h"
#include "link/packet_codec.h"

namespace veltra {

inline constexpr size_t kStationNoField = 16;  // GBK bytes with the terminator
inline constexpr size_t kPasswordField = 18;   // GBK bytes with the terminator, last always 0
inline constexpr size_t kMaxPasswordBytes = kPasswordField - 1;

enum class LinkPacketError {
  None,
  UnknownLineType,     // IsGround neither 0 nor 1
  StationNoTooLong,    // more than 15 GBK bytes
  PasswordTooLong,     // more than 17 GBK bytes
  NotGbk,              // station number or password has a character GBK lacks
};

// It holds the password in the clear: every copy is wiped when it goes.
struct LinkPacketBytes {
  LinkPacketBytes() = default;
  LinkPacketBytes(LinkPacketError e, std::array<uint8_t, kLinkPacketSize> b) : error(e), bytes(b) {}
  LinkPacketBytes(const LinkPacketBytes&) = default;
  LinkPacketBytes& operator=(const LinkPacketBytes&) = default;
  ~LinkPacketBytes();

  LinkPacketError error = LinkPacketError::None;
  // The plain packet as given to SendPacket (header fields other than Type
  // and Flags are zero; SendPacket fills them). Every byte not set is zero.
  std::array<uint8_t, kLinkPacketSize> bytes{};
};

// The PKT_LINK packet for the server entry, the system password (UTF-8) and
// the configured user type; station number and password go out in GBK.
LinkPacketBytes BuildLinkPacket(const ServerEntry& server, std::string_view system_password,
                                int32_t usr_type);

// Sends PKT_IDLE without waiting; logs a failure.
void SendIdle(PacketCodec& codec);

// Sends PKT_LINK for the current server, waiting while the link's queue is
// full. False on failure (already logged).
[[nodiscard]] bool SendLink(PacketCodec& codec, const ServerEntry& server, std::string_view system_password,
                            int32_t usr_type);

}  // namespace veltra
