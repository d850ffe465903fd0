#pragma once
// Routing of every decoded packet from the master to the handlers of its
// type (kPacketTypes).

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "link/packet.h"
#include "log/logger.h"

namespace veltra {

// A decoded packet: a copy of the received header and the plain payload
// (OrgLen bytes).
struct DecodedPacket {
  PacketHeader header;
  std::span<const uint8_t> payload;
};

// Where the dispatch hands packets: every handler is offered every packet,
// in turn; after a packet whose type wakes the file work, wake_file_work.
struct PacketRoute {
  std::vector<PacketHandlers*> handlers;
  std::function<void()> wake_file_work;
};

// Hands the packet on by its type's row; an unknown type is logged on faults,
// a payload shorter than the type's minimum on log (file only).
void DispatchPacket(const DecodedPacket& packet, const PacketRoute& route, Logger& faults, Logger& log);

}  // namespace veltra
