/*
 * Routes a decoded packet by the type in its received header to one handler call, made on the
 * caller's thread before the function returns; an unknown type is logged and otherwise ignored.
 */
#include "link/packet_dispatch.h"

namespace veltra {

void DispatchPacket(const PacketHeader& received, const DecodedPacket& packet, PacketHandlers& handlers,
                    Logger& log) {
  switch (received.Type) {
    case PKT_NOTICE:
      handlers.ShowNotice(packet.payload, received.Flags);
      break;
    case PKT_LINK:
      handlers.OnVersion(packet);
      break;
    case PKT_TIME:
      handlers.SetClock(packet);
      break;
    case PKT_ACK_READY:
      handlers.OnAckReady();
      break;
    case PKT_FILE_DIR:
      handlers.OnFileDir(packet);
      break;
    case PKT_FILE_REQUEST:
      handlers.OnUploadRequest(packet);
      break;
    case PKT_FILE_BEGIN:
      handlers.OnFileBegin(packet);
      break;
    case PKT_FILE_DATA:
      handlers.OnFileData(packet);
      break;
    case PKT_FILE_DONE:
      handlers.OnUploadDone(packet);
      break;
    case PKT_UPLOAD_STOP:
      handlers.OnUploadStop(packet);
      break;
    case PKT_UPLOAD_WINDOW:
      handlers.OnUploadWindow(packet);
      break;
    case PKT_UPLOAD_LIMIT:
      handlers.OnUploadLimit(packet);
      break;
    default:
      // The type byte is printed as a signed number, so values from 0x80 up appear negative: 0x90
      // is logged as -112.
      log.Log("收到未知类型的包，类型为 %d ！", static_cast<int>(static_cast<int8_t>(TypeByte(received.Type))));
      break;
  }
}

}  // namespace veltra
