#pragma once
// Serving files to a station: the outbox listing (after sign-on and whenever
// the outbox changes), PKT_FILE_REQUEST answered with PKT_FILE_BEGIN and a
// run of PKT_FILE_DATA chunks from the asked offset, old files by name and
// date from the archive (listed, then begun), and the station's
// PKT_FILE_DONE recorded in received.log. One file is sent at a time; a new request ends the one
// under way, as the station itself abandons a receive when another begins.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>
#include <string>

#include "tools/master/file_context.h"
#include "tools/master/outbox_listing.h"
#include "tools/master/outbox_watch.h"
#include "platform/unique_fd.h"
#include "transfer/file_messages.h"

namespace veltra {

// File data in one chunk: a whole packet at most.
inline constexpr uint32_t kMaxChunkData = MAX_PACKET - kFileDataPacketOverhead;  // 4074

class DownloadService {
 public:
  explicit DownloadService(FileContext& context);

  // Lists the whole outbox now.
  void ListOutbox(uint32_t now);
  // Lists it again when it has changed, looking at most once per poll interval.
  void PollOutbox(uint32_t now);

  void OnRequest(const FileRequest& request);
  void OnDone(uint16_t id);

  // The next data packet, when one is due now.
  std::optional<OutgoingPacket> NextChunk(uint32_t now);
  // Milliseconds until NextChunk or PollOutbox has work.
  uint32_t MillisUntilDue(uint32_t now) const;
  // The drop budget is spent: the connection is to end.
  bool drop_due() const { return drop_due_; }

  void CorruptNext() { corrupt_next_ = true; }
  void DropAfter(uint64_t bytes) { armed_drop_ = bytes; }
  // Begins the listed outbox file of that name from offset 0, as a request
  // would, though the station has not asked; the id, or nothing when no
  // outbox file of that name has been listed.
  std::optional<uint16_t> Push(std::string_view name);

 private:
  struct Served {
    std::string name;  // UTF-8
    FileDirEntry entry;
    std::filesystem::path plain;   // the file itself
    std::filesystem::path source;  // the bytes that travel: the file or its gzip copy
  };
  struct Transfer {
    uint16_t id = 0;
    std::string name;
    UniqueFd file;
    uint32_t next = 0;
    uint32_t end = 0;
    uint64_t chunks = 0;
    // The file read ahead of the chunks, 64 KB at a time: bytes from
    // ahead_at on.
    std::vector<uint8_t> ahead;
    uint32_t ahead_at = 0;
  };

  void OnOldFileRequest(const FileRequest& request);
  // Answers "not present" itself when the file cannot be opened.
  void StartTransfer(uint16_t id, const Served& served, uint32_t offset);
  void AbandonTransfer();
  void AnswerNotPresent(uint16_t id, const std::string& why);
  uint32_t ChunkCeiling() const;
  // The next length bytes of the file, read ahead; fewer at its end, none
  // (and errno set) when a read fails.
  std::span<const uint8_t> ReadChunk(Transfer& t, uint32_t length);
  void Refill(uint32_t now);
  void LogChunk(uint32_t offset, size_t length, PacketFlags flags, bool spoiled);
  void RecordConfirmation(uint16_t id, const Served& served);

  FileContext& context_;
  std::map<uint16_t, Served> served_;  // every file listed on this connection, by id
  std::string signature_;
  OutboxWatch watch_;
  // Looks skipped because the watch was quiet, since the last full look.
  uint32_t quiet_looks_ = 0;
  uint32_t last_poll_ = 0;
  bool listed_ = false;

  std::optional<Transfer> transfer_;
  bool corrupt_next_ = false;
  std::optional<uint64_t> armed_drop_;  // for the next transfer
  std::optional<uint64_t> drop_budget_;
  bool drop_due_ = false;
  double tokens_ = 0;
  uint32_t last_refill_ = 0;
  // received.log, opened at the first confirmation and kept for the
  // connection: one appending write a record.
  UniqueFd received_log_;
};

// "yyyymmdd" of an old-file request as a folder name; nothing when the
// number is not a date.
std::optional<std::string> ArchiveDayFolder(uint32_t yyyymmdd);

}  // namespace veltra
