#pragma once
// What the file services of one connection share: the station's folders, the
// settings, the ids, the clock, the connection (FileLink) and the queue of
// packets that wait for room in the connection's send queue.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "log/logger.h"  // VELTRA_PRINTF
#include "link/packet.h"
#include "platform/clock.h"
#include "tools/master/file_ids.h"
#include "link/control_payloads.h"
#include "link/link_packets.h"
#include "transfer/file_dir_entry.h"
#include "transfer/upload_messages.h"

namespace veltra {

struct FileSettings {
  // Flags of every data packet (PF_LAST is added to the last one).
  PacketFlags data_flags = PF_CHECKSUM;
  // Bytes of file data per second; 0: as fast as the connection takes them.
  uint32_t rate = 0;
  // The connection ends after this many bytes of file data; 0: never.
  uint64_t drop_after_bytes = 0;
  // A request from a file's end gets an empty last chunk after its begin;
  // false: the begin alone, as a master with nothing to send may answer.
  bool empty_last_chunk = true;
  // How often the outbox is looked at for changes.
  uint32_t outbox_poll_ms = 1000;
  // An upload without a packet for this long is requested again.
  uint32_t upload_timeout_ms = 60000;
};

// The connection as the file work sees it; called on the connection's thread.
class FileLink {
 public:
  virtual ~FileLink() = default;
  // Sends a plain packet through the codec without waiting; with
  // spoil_checksum its checksum is made wrong on the way. False when the
  // send queue has no room or the connection is closing.
  virtual bool SendFilePacket(std::span<const uint8_t> plain, bool spoil_checksum) = 0;
  // Bytes queued for the socket and not yet written.
  virtual size_t Unsent() const = 0;
  // Ends the connection, without a close_notify, once everything queued is
  // written.
  virtual void DropWhenWritten() = 0;
  // One line of the master's log, labelled with the connection.
  virtual void FileLog(const std::string& line) = 0;
};

struct OutgoingPacket {
  PlainPacket plain;
  bool spoil_checksum = false;
};

struct FileContext {
  FileContext(std::string station_number, std::filesystem::path dir,
              const FileSettings& file_settings, FileIdRegistry& registry, Clock& clock_source,
              FileLink& file_link)
      : station(std::move(station_number)),
        station_dir(std::move(dir)),
        settings(file_settings),
        ids(registry),
        clock(clock_source),
        link(file_link) {}

  std::filesystem::path Outbox() const { return station_dir / "outbox"; }
  std::filesystem::path Inbox() const { return station_dir / "inbox"; }
  std::filesystem::path Archive() const { return station_dir / "archive"; }
  std::filesystem::path Cache() const { return station_dir / "cache"; }

  uint16_t IdFor(std::string_view key) { return ids.IdFor(station, key); }
  // Packets wait here, in order, until the connection has room.
  void Queue(PlainPacket packet) { pending.push_back({std::move(packet), false}); }
  void Log(const char* format, ...) VELTRA_PRINTF(2, 3);

  const std::string station;
  const std::filesystem::path station_dir;
  const FileSettings settings;
  FileIdRegistry& ids;
  Clock& clock;
  FileLink& link;
  std::deque<OutgoingPacket> pending;
};

}  // namespace veltra
