// A decoded packet from the master, routed as the station routes it: the
// input is its type byte, its flags byte and its plain payload. Notices,
// the version reply, the clock and the acceptance reach the real control
// message handlers; the file work's packets have their own targets.

#include <atomic>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_support.h"
#include "link/control_messages.h"
#include "link/packet_dispatch.h"

using namespace veltra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static fuzz::NullLogger log;
  static fuzz::NullDialogs dialogs;
  static fuzz::NullStationDisplay display;
  // The clock is left alone both ways: kept by another service, or "set" by
  // a system that only says so.
  static fuzz::InertSystem kept(true);
  static fuzz::InertSystem settable(false);
  std::atomic<bool> master_ready{false};

  PacketHeader header;
  header.Type = static_cast<PacketType>(data[0]);
  header.Flags = PacketFlags(data[1]);
  const size_t length = std::min<size_t>(size - 2, kMaxPayload);
  header.OrgLen = static_cast<uint16_t>(length);
  // The payload in a buffer of its own size, as the receive stream's copy
  // ends where OrgLen does for the handler.
  const std::vector<uint8_t> payload(data + 2, data + 2 + length);
  ControlMessages control(log, dialogs, display, (header.Flags.bits() & 0x40) != 0 ? kept : settable, master_ready);
  DispatchPacket(DecodedPacket{header, payload}, PacketRoute{{&control}, {}}, log, log);
  return 0;
}
