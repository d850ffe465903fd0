#pragma once
// The two packets that the station core builds itself: the PKT_IDLE
// keep-alive and the PKT_LINK announcement made after each TLS handshake,
// and the master's reading of that announcement.

#include <array>
#include <optional>
#include <span>
#include <string>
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

// What a station announces in its PKT_LINK. Texts are the raw GBK bytes up
// to their terminators.
struct StationAnnouncement {
  uint32_t version = 0;
  std::string station_no;
  std::string password;
  uint8_t usr_type = 0;
  uint8_t line_type = 0;
};

// The decoded PKT_LINK payload: exactly 53 bytes, with the station number
// terminated within its 16 bytes and the password within its 18. Nothing when
// the payload is malformed.
std::optional<StationAnnouncement> ParseStationLink(std::span<const uint8_t> payload);

// Sends PKT_IDLE without waiting; logs a failure.
void SendIdle(PacketCodec& codec);

// Sends PKT_LINK for the current server, waiting while the link's queue is
// full. False on failure (already logged).
[[nodiscard]] bool SendLink(PacketCodec& codec, const ServerEntry& server, std::string_view system_password,
                            int32_t usr_type);

}  // namespace veltra
