#pragma once
// The file work of one signed-on station, run on its connection's thread:
// the downloads (download_service.h) and uploads (upload_service.h), the
// file packets of the station handed to them, and the control commands that
// act on them. Nothing here blocks: packets wait in the work's own queue
// until the connection's send queue has room, and file data are produced
// only while it has, so a station that stops reading holds up nothing but
// its own connection, which keeps reading the station meanwhile.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "link/packet.h"
#include "tools/master/download_service.h"
#include "tools/master/file_commands.h"
#include "tools/master/file_context.h"
#include "tools/master/upload_service.h"

namespace veltra {

// File packets go out while fewer bytes than this wait for the socket; the
// rest of the send queue is left to the control commands.
inline constexpr size_t kFileSendRoom = 32 * 1024;

class FileWork {
 public:
  FileWork(std::string station, std::filesystem::path station_dir, const FileSettings& settings,
           FileIdRegistry& ids, FileLink& link, Clock& clock);

  // After sign-on: the folders and the first listing.
  void Start();
  // A decoded packet of the station; false when it is not a file packet.
  bool OnPacket(const PacketHeader& header, std::span<const uint8_t> payload);
  // Sends what is due while the connection has room.
  void Pump();
  // Milliseconds until Pump has work that does not wait for the socket.
  uint32_t MillisUntilDue();
  std::string Run(const FileCommand& command);

 private:
  void Handle(const PacketHeader& header, std::span<const uint8_t> payload);
  bool HasRoom() const { return context_.link.Unsent() < kFileSendRoom; }
  bool SendOrKeep(OutgoingPacket packet);

  FileContext context_;
  DownloadService downloads_;
  UploadService uploads_;
  bool dropping_ = false;
};

}  // namespace veltra
