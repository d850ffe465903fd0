#include "link/packet_receiver.h"

#include <cstring>

#include "link/error_text.h"

namespace veltra {

ReceiveResult PacketReceiver::DealReceive(SocketError error, ByteSource& source, const PacketRoute& route) {
  if (reset_requested_.exchange(false)) {
    held_ = 0;
    dropped_ = false;
  }
  faults_.FlushIfDue();
  // Link events posted before the drop took effect must not read the same
  // overlong header again.
  if (dropped_) return ReceiveResult::AllTaken;
  if (error != SocketError::None) {
    log_.Log("接收数据出错：%d，%s", ErrorNumber(error), ErrorText(error).c_str());
    return ReceiveResult::DropConnection;
  }
  for (;;) {
    const uint32_t have = held_;
    uint32_t need = kHeaderSize - have;
    PacketHeader header;
    if (have >= static_cast<uint32_t>(kHeaderSize)) {
      header = *DecodeHeader(buffer_);
      need = header.DataLen + kHeaderSize - have;
      if (have + need > static_cast<uint32_t>(MAX_PACKET)) {
        held_ = 0;
        dropped_ = true;
        // The reason of a drop is never held back with the faults before it.
        log_.Log("主站发来的类型为%d的包长度超长(%u)! 断开连接!", static_cast<int>(static_cast<int8_t>(TypeByte(header.Type))),
                 static_cast<unsigned>(header.DataLen));
        return ReceiveResult::DropConnection;
      }
    }
    if (need > 0) {
      const unsigned got = source.Read(buffer_.data() + have, need);
      if (got == 0) return ReceiveResult::AllTaken;
      held_ = have + got;
      continue;
    }
    held_ = 0;
    if (header.Type == PKT_IDLE) continue;
    if (header.Type == PKT_QUIT) {
      log_.Log("收到Quit包，连接中断");
      return ReceiveResult::DropConnection;
    }
    DispatchComplete(route);
  }
}

void PacketReceiver::DispatchComplete(const PacketRoute& route) {
  // The packet leaves the shared buffer before its handler runs: a handler
  // that waits in a modal box lets the loop thread read further packets.
  LinkPacket packet;
  const PacketHeader received = *DecodeHeader(buffer_);
  packet.Header = received;
  const int length = kHeaderSize + received.DataLen;
  if (codec_.DecodePacket(std::span(buffer_.data(), static_cast<size_t>(length)), packet.Data, kMaxPayload, faults_) ==
      DecodeResult::Dropped) {
    return;  // the reason is logged
  }
  const DecodedPacket decoded{received, std::span<const uint8_t>(packet.Data, received.OrgLen)};
  DispatchPacket(decoded, route, faults_, log_);
}

}  // namespace veltra
