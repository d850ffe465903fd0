/*
 * Drives one station's file traffic: a packet from the station is checked for length and handed to
 * the download or upload service, and what those services produce leaves through Pump. Start,
 * OnPacket and Run end by calling Pump, so an answer goes out within the same call when the link
 * has room. Both services work on one FileContext, whose pending queue holds finished packets in
 * order; file data are asked for only once that queue is empty. After dropping_ is set Pump sends
 * nothing more.
 */
#include "tools/master/file_work.h"

#include <algorithm>

#include "text/gbk_text.h"
#include "tools/master/master_log.h"

namespace veltra {
namespace {

// Returned by MillisUntilDue when Pump has nothing to do until the socket moves, so it only bounds
// the wait.
constexpr uint32_t kIdleDue = 1000;
// The types OnPacket claims. Each needs its case in Handle, whose default ignores a packet without
// a word.
constexpr PacketType kFileWorkTypes[] = {PKT_FILE_REQUEST, PKT_FILE_DONE, PKT_FILE_DIR, PKT_FILE_BEGIN, PKT_FILE_DATA};

}  // namespace

// The class declares context_ ahead of the services, so it is built before them and destroyed
// after them; the order matters because they work on it by reference.
FileWork::FileWork(std::string station, std::filesystem::path station_dir,
                   const FileSettings& settings, FileIdRegistry& ids, FileLink& link, Clock& clock)
    : context_(std::move(station), std::move(station_dir), settings, ids, clock, link),
      downloads_(context_),
      uploads_(context_) {}

void FileWork::Start() {
  for (const std::filesystem::path& dir : {context_.Outbox(), context_.Inbox()}) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // A failure is logged and the start goes on, so the listing is still attempted.
    if (ec) context_.Log("cannot create %s: %s", dir.string().c_str(), ec.message().c_str());
  }
  downloads_.ListOutbox(context_.clock.TickCount());
  Pump();
}

bool FileWork::OnPacket(const PacketHeader& header, std::span<const uint8_t> payload) {
  if (std::ranges::find(kFileWorkTypes, header.Type) == std::end(kFileWorkTypes)) return false;
  // Handle dereferences what the readers return, so a short payload must stop here. It still
  // counts as a file packet: the result is true.
  if (payload.size() < MinPayload(header.Type)) {
    context_.Log("a %s of %zu bytes is too short: dropped", PacketTypeName(header.Type), payload.size());
  } else {
    Handle(header, payload);
  }
  Pump();
  return true;
}

// The payload holds at least its type's minimum, so every reader succeeds.
void FileWork::Handle(const PacketHeader& header, std::span<const uint8_t> payload) {
  switch (header.Type) {
    case PKT_FILE_REQUEST: {
      const FileRequest request = *ReadFileRequest(payload);
      // The name comes in GBK; the log is UTF-8.
      context_.Log("the station requests id %u, \"%s\", date %u, from offset %u", unsigned{request.id},
                   Printable(GbkToUtf8Lossy(request.name)).c_str(), unsigned{request.date}, unsigned{request.offset});
      downloads_.OnRequest(request);
      break;
    }
    case PKT_FILE_DONE:
      downloads_.OnDone(*ReadFileId(payload));
      break;
    case PKT_FILE_DIR:
      uploads_.OnApplication(payload);
      break;
    case PKT_FILE_BEGIN:
      uploads_.OnBegin(*ReadFileBegin(payload));
      break;
    case PKT_FILE_DATA:
      // The flags go along because PF_LAST, the mark of the final chunk, stands in the header and
      // not in the payload.
      uploads_.OnData(*ReadFileData(payload), header.Flags);
      break;
    default:
      break;
  }
}

bool FileWork::SendOrKeep(OutgoingPacket packet) {
  // The link gets a view of the bytes, so after a refusal the packet is still whole and can be
  // kept.
  if (context_.link.SendFilePacket(packet.plain, packet.spoil_checksum)) return true;
  // The queue filled from another thread meanwhile: the packet goes first next time.
  context_.pending.push_front(std::move(packet));
  return false;
}

void FileWork::Pump() {
  if (dropping_) return;
  const uint32_t now = context_.clock.TickCount();
  // Both polls come before the loop, so what they queue can leave in this same pass.
  downloads_.PollOutbox(now);
  uploads_.Poll(now);
  while (HasRoom()) {
    // Queued packets go before file data: a begin waiting here must reach the station ahead of its
    // chunks.
    if (!context_.pending.empty()) {
      OutgoingPacket packet = std::move(context_.pending.front());
      context_.pending.pop_front();
      if (!SendOrKeep(std::move(packet))) return;
      continue;
    }
    std::optional<OutgoingPacket> chunk = downloads_.NextChunk(now);
    if (!chunk) return;
    if (!SendOrKeep(std::move(*chunk))) return;
    if (downloads_.drop_due()) {
      dropping_ = true;
      context_.link.DropWhenWritten();
      return;
    }
  }
}

uint32_t FileWork::MillisUntilDue() {
  if (dropping_ || !HasRoom()) return kIdleDue;  // a writable socket wakes the connection
  if (!context_.pending.empty()) return 0;
  const uint32_t now = context_.clock.TickCount();
  return std::min(downloads_.MillisUntilDue(now), uploads_.MillisUntilDue(now));
}

std::string FileWork::Run(const FileCommand& command) {
  const std::string& station = context_.station;
  std::string answer;
  switch (command.kind) {
    case FileCommand::Kind::CorruptNext:
      downloads_.CorruptNext();
      answer = "ok the next data packet to " + station + " goes out with a wrong checksum";
      break;
    case FileCommand::Kind::DropAfter:
      downloads_.DropAfter(command.bytes);
      answer = "ok " + station + " is dropped after " + std::to_string(command.bytes) +
               " bytes of its next transfer";
      break;
    case FileCommand::Kind::UploadStop:
      answer = uploads_.StopCurrent();
      break;
    case FileCommand::Kind::RequestLog:
      answer = uploads_.RequestOwnItem(UploadKind::Log);
      break;
    case FileCommand::Kind::RequestIni:
      answer = uploads_.RequestOwnItem(UploadKind::Ini);
      break;
    case FileCommand::Kind::Push:
      if (const std::optional<uint16_t> id = downloads_.Push(command.name)) {
        answer = "ok " + Printable(command.name) + " (id " + std::to_string(*id) + ") pushed to " + station +
                 " unasked";
      } else {
        answer = "error no outbox file " + Printable(command.name) + " is listed to " + station;
      }
      break;
    case FileCommand::Kind::StopReading:
      answer = "error the connection of " + station + " takes that command itself";
      break;
  }
  // What the command has queued is sent, room allowing, before its answer is returned.
  Pump();
  return answer;
}

}  // namespace veltra
