#include "link/packet_dispatch.h"

namespace veltra {

void DispatchPacket(const DecodedPacket& packet, const PacketRoute& route, Logger& faults, Logger& log) {
  const PacketTypeRow* row = FindPacketType(packet.header.Type);
  if (row == nullptr || row->handler == nullptr) {
    faults.Log("收到未知类型的包，类型为 %d ！", static_cast<int>(static_cast<int8_t>(TypeByte(packet.header.Type))));
    return;
  }
  if (packet.payload.size() < row->min_payload) {
    log.LogFileOnly("主站文件包(%s)只有%d字节，已丢弃", row->name, static_cast<int>(packet.payload.size()));
    return;
  }
  for (PacketHandlers* part : route.handlers) (part->*row->handler)(packet);
  if (row->wakes_file_work && route.wake_file_work) route.wake_file_work();
}

}  // namespace veltra
