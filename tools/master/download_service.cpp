/*
 * Offers a station the files of its outbox and sends those it asks for, one transfer at a time.
 * ListOutbox fills served_, where OnRequest, Push and OnDone look up an id or a name; a request
 * for an old file adds an archive file to it. StartTransfer announces the file and sets transfer_,
 * from which each call of NextChunk takes at most one data packet, paced by tokens_ and cut short
 * by drop_budget_. MillisUntilDue tells how long the caller can wait before the next poll or
 * chunk. There is no locking here, so calls must not overlap.
 */
#include "tools/master/download_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>

#include "text/gbk_text.h"
#include "tools/master/gzip_files.h"
#include "tools/master/master_log.h"
#include "transfer/file_names.h"

namespace veltra {
namespace {

// Every 256th data packet of a run is logged, besides its first and last.
constexpr uint64_t kChunkLogInterval = 256;
constexpr size_t kReadAhead = 64 * 1024;
// The upper bound of what MillisUntilDue returns, however long the poll interval is.
constexpr uint32_t kIdleDue = 1000;
// Looks at the outbox with a quiet watch before one is made file by file.
constexpr uint32_t kFullLookEvery = 10;
constexpr const char* kReceivedLog = "received.log";

std::string LocalTime(int64_t seconds) {
  const auto t = static_cast<time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

template <size_t N>
PlainPacket Plain(const std::array<uint8_t, N>& packet) {
  return PlainPacket(packet.begin(), packet.end());
}

// The order matters: front() is read only for a name that IsPlainFileName has accepted.
bool IsHiddenOrUnsafe(std::string_view name) {
  return !IsPlainFileName(name) || name.front() == '.';
}

}  // namespace

// Splits 20240315 into 2024, 3 and 15. The limits on the year make the result exactly eight
// digits. The day is held against 31 whatever the month, so 20240231 gives a name too, and whether
// the file exists decides the rest.
std::optional<std::string> ArchiveDayFolder(uint32_t yyyymmdd) {
  const uint32_t year = yyyymmdd / 10000;
  const uint32_t month = yyyymmdd / 100 % 100;
  const uint32_t day = yyyymmdd % 100;
  if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  return std::to_string(yyyymmdd);
}

DownloadService::DownloadService(FileContext& context)
    : context_(context), watch_(context.Outbox()) {
  // A budget from the settings counts from the connection's first data packet; zero means none. A
  // drop armed later replaces it when the next transfer starts.
  if (context_.settings.drop_after_bytes > 0) drop_budget_ = context_.settings.drop_after_bytes;
}

void DownloadService::ListOutbox(uint32_t now) {
  last_poll_ = now;
  listed_ = true;
  // Taken before the scan: if a file changes between the two, the stored signature is the older
  // one and a later look lists again. The other way round, that change would go unnoticed.
  signature_ = OutboxSignature(context_.Outbox());
  const OutboxListing listing =
      ScanOutbox(context_.Outbox(), context_.Cache(),
                 [this](std::string_view key) { return context_.IdFor(key); });
  for (const std::string& complaint : listing.complaints)
    context_.Log("outbox: %s", complaint.c_str());
  std::vector<FileDirEntry> entries;
  for (const OfferedFile& file : listing.files) {
    // Entries of earlier listings are not removed, so a station can still ask for or confirm an id
    // it was told before.
    served_[file.entry.id] = {file.name, file.entry, context_.Outbox() / file.name, file.source};
    entries.push_back(file.entry);
  }
  const std::vector<PlainPacket> packets = FileDirPackets(entries);
  for (const PlainPacket& packet : packets) context_.Queue(packet);
  context_.Log("listing the outbox: %zu files in %zu PKT_FILE_DIR packets", entries.size(),
               packets.size());
}

void DownloadService::PollOutbox(uint32_t now) {
  // The unsigned difference stays right when the tick count wraps: from 4294967000 to 200 it is
  // 496.
  if (listed_ && now - last_poll_ < context_.settings.outbox_poll_ms) return;
  last_poll_ = now;
  // The watch does not see a file changed through another hard link, or a
  // symlink's target: every kFullLookEvery-th look is made all the same.
  const bool look = !listed_ || watch_.MaybeChanged() || ++quiet_looks_ >= kFullLookEvery;
  if (!look) return;
  // The counter rises only on polls where the watch was quiet, and starts again after each look.
  quiet_looks_ = 0;
  if (listed_ && OutboxSignature(context_.Outbox()) == signature_) return;
  if (listed_) context_.Log("the outbox has changed");
  ListOutbox(now);
}

void DownloadService::OnRequest(const FileRequest& request) {
  if (request.id == kOldFileRequestId) {
    OnOldFileRequest(request);
    return;
  }
  // A running transfer ends here even if the new id turns out to be unknown. Old-file requests
  // have returned above and leave it running until their file is found.
  AbandonTransfer();
  const auto it = served_.find(request.id);
  if (it == served_.end()) {
    AnswerNotPresent(request.id, "no file of that id is listed");
    return;
  }
  StartTransfer(request.id, it->second, request.offset);
}

std::optional<uint16_t> DownloadService::Push(std::string_view name) {
  for (const auto& [id, served] : served_) {
    // Archive files are in served_ as well and may bear the same name; comparing the path with the
    // outbox passes over them.
    if (served.name != name || served.plain != context_.Outbox() / served.name) continue;
    context_.Log("pushing %s (id %u) unasked", Printable(served.name).c_str(), unsigned{id});
    AbandonTransfer();
    StartTransfer(id, served, 0);
    return id;
  }
  return std::nullopt;
}

void DownloadService::AnswerNotPresent(uint16_t id, const std::string& why) {
  context_.Log("request for id %u answered not present: %s", unsigned{id}, why.c_str());
  context_.Queue(Plain(BuildFileBeginPacket({id, 0})));
}

// Callers abandon the running transfer first. The begin packet is queued only once the file is
// open, so a file that has vanished since the listing is answered as not present.
void DownloadService::StartTransfer(uint16_t id, const Served& served, uint32_t offset) {
  std::filesystem::path source = served.source;
  if (served.entry.flags.Has(FF_GZIP)) {
    // The file may have changed since it was listed: serve a current copy.
    const Result<std::filesystem::path> copy = CachedGzip(served.plain, context_.Cache());
    if (!copy.ok()) {
      AnswerNotPresent(id, Printable(served.name) + ": " + copy.reason());
      return;
    }
    source = *copy;
  }
  UniqueFd file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0) {
    AnswerNotPresent(id, Printable(served.name) + ": " + std::strerror(errno));
    return;
  }
  // Offsets are 32 bits wide, so a larger file is cut off at that limit. The size comes from the
  // opened file, not from the listing, which may be older.
  const auto end =
      static_cast<uint32_t>(std::min<int64_t>(st.st_size, std::numeric_limits<uint32_t>::max()));
  context_.Queue(Plain(BuildFileBeginPacket({id, 1})));
  if (offset >= end && !context_.settings.empty_last_chunk) {
    context_.Log("sending %s (id %u) from offset %u: nothing left to send, the begin alone",
                 Printable(served.name).c_str(), unsigned{id}, unsigned{offset});
    return;
  }
  transfer_ = Transfer{id, served.name, std::move(file), offset, end, 0, {}, 0};
  // Taken over only when data will follow: a request answered not present, or with the begin
  // alone, leaves the drop armed for a later transfer.
  if (armed_drop_) {
    drop_budget_ = *armed_drop_;
    armed_drop_.reset();
  }
  // One full chunk is granted at the start, so the first packet need not wait for the pacing.
  tokens_ = ChunkCeiling();
  last_refill_ = context_.clock.TickCount();
  context_.Log("sending %s (id %u%s) from offset %u: %u bytes", Printable(served.name).c_str(),
               unsigned{id}, served.entry.flags.Has(FF_GZIP) ? ", its gzip copy" : "",
               unsigned{offset}, offset < end ? unsigned{end - offset} : 0u);
}

void DownloadService::AbandonTransfer() {
  if (!transfer_) return;
  context_.Log("sending %s (id %u) abandoned at offset %u of %u",
               Printable(transfer_->name).c_str(), unsigned{transfer_->id},
               unsigned{transfer_->next}, unsigned{transfer_->end});
  transfer_.reset();
}

void DownloadService::OnOldFileRequest(const FileRequest& request) {
  const std::optional<std::string> day = ArchiveDayFolder(request.date);
  const std::optional<std::string> name = GbkToUtf8(request.name);
  // The name is checked after its conversion from GBK, since the path below is built from the
  // converted form.
  if (!day || !name || IsHiddenOrUnsafe(*name)) {
    context_.Log(
        "old-file request refused: date %u, name \"%s\" is not a date and a plain file name",
        unsigned{request.date}, Printable(GbkToUtf8Lossy(request.name)).c_str());
    return;
  }
  const std::filesystem::path path = context_.Archive() / *day / *name;
  struct stat st {};
  Served served{*name, {}, path, path};
  Status listable = Failure{"there is no such file"};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size <= std::numeric_limits<uint32_t>::max()) {
    listable = FillNameAndDate(*name, st.st_mtim.tv_sec, served.entry);
  }
  if (listable.ok()) {
    // Not FF_AUTO: the master begins it at once, and the station asks again
    // only when its operator does.
    served.entry.flags = FileFlags{};
    served.entry.size = static_cast<uint32_t>(st.st_size);
    // The day is part of the key, so files of the same name from two days have keys of their own.
    served.entry.id = context_.IdFor("archive/" + *day + "/" + *name);
    if (served.entry.id != 0) {
      served_[served.entry.id] = served;
      // The listing goes out before the begin packet that StartTransfer queues, so the station has
      // been told of the id when the begin names it.
      context_.Queue(FileDirPackets(std::span(&served.entry, 1)).front());
      context_.Log("old-file request for %s of %s: listed as id %u, %u bytes",
                   Printable(*name).c_str(), day->c_str(), unsigned{served.entry.id},
                   unsigned{served.entry.size});
      AbandonTransfer();
      StartTransfer(served.entry.id, served, request.offset);
      return;
    }
    listable = Failure{"the station's file ids are used up"};
  }
  context_.Log("old-file request for %s of %s: %s", Printable(*name).c_str(), day->c_str(),
               listable.reason().c_str());
  // The same notice goes out for each of the failures above; the exact reason is in the log only.
  // If the text does not fit a packet, the log line is all there is.
  const std::optional<PlainPacket> notice =
      NoticePacket("主站没有" + *day + "日的文件" + *name, false);
  if (notice) context_.Queue(*notice);
}

void DownloadService::OnDone(uint16_t id) {
  const auto it = served_.find(id);
  if (it == served_.end()) {
    context_.Log("the station confirms id %u, which this connection has not listed", unsigned{id});
    return;
  }
  context_.Log("the station confirms %s (id %u)", Printable(it->second.name).c_str(), unsigned{id});
  RecordConfirmation(id, it->second);
}

// Opens the log at the first confirmation and keeps it open for later ones. A record is one line
// of tab-separated local time, id, name, size and date, the last two as they were listed. A
// failure is logged and the record is dropped.
void DownloadService::RecordConfirmation(uint16_t id, const Served& served) {
  if (!received_log_) {
    const std::filesystem::path path = context_.station_dir / kReceivedLog;
    received_log_.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!received_log_) {
      context_.Log("cannot open %s: %s", kReceivedLog, std::strerror(errno));
      return;
    }
  }
  std::string record = LocalTime(context_.clock.Now());
  record += '\t';
  record += std::to_string(id);
  record += '\t';
  record += served.name;
  record += '\t';
  record += std::to_string(served.entry.size);
  record += '\t';
  record += std::to_string(served.entry.date);
  record += '\n';
  // One write with O_APPEND: a reader never sees half a record, and a second
  // connection of the station appends whole lines too.
  const ssize_t n = ::write(received_log_.get(), record.data(), record.size());
  if (n != static_cast<ssize_t>(record.size())) {
    context_.Log("cannot write %s: %s", kReceivedLog, n < 0 ? std::strerror(errno) : "short write");
    received_log_.reset();  // opened again for the next record
  }
}

uint32_t DownloadService::ChunkCeiling() const {
  const uint32_t rate = context_.settings.rate;
  // Paced data go out in chunks of a tenth of a second's worth.
  if (rate == 0) return kMaxChunkData;
  // A rate of 10000 gives chunks of 1000 bytes, if kMaxChunkData allows as many. The lower bound
  // of 1 keeps rates below 10 from giving empty chunks that would never advance.
  return std::clamp<uint32_t>(rate / 10, 1, kMaxChunkData);
}

// Adds the bytes earned since the last call: at a rate of 10000, 50 ms bring 500. The cap of two
// chunks keeps a long pause from being made up for by a burst.
void DownloadService::Refill(uint32_t now) {
  const uint32_t rate = context_.settings.rate;
  if (rate == 0) return;
  const uint32_t elapsed = now - last_refill_;
  last_refill_ = now;
  tokens_ = std::min<double>(2.0 * ChunkCeiling(),
                             tokens_ + static_cast<double>(rate) * elapsed / 1000.0);
}

std::optional<OutgoingPacket> DownloadService::NextChunk(uint32_t now) {
  if (!transfer_ || drop_due_) return std::nullopt;
  Transfer& t = *transfer_;
  // Zero when the transfer starts at or past the end; the packet is then empty and carries
  // PF_LAST.
  uint32_t length = std::min(ChunkCeiling(), t.next < t.end ? t.end - t.next : 0u);
  if (drop_budget_) length = static_cast<uint32_t>(std::min<uint64_t>(length, *drop_budget_));
  Refill(now);
  // Waiting changes nothing in the transfer. A chunk is at most half of the cap in Refill, so the
  // tokens always get there.
  if (context_.settings.rate != 0 && tokens_ < length) return std::nullopt;

  // A read at the end of the file returns 0 without setting errno; clearing it first tells a file
  // that has shrunk from a read error.
  errno = 0;
  const std::span<const uint8_t> data = ReadChunk(t, length);
  if (data.empty() && length > 0) {
    context_.Log("cannot read %s at offset %u: %s; sending abandoned", Printable(t.name).c_str(),
                 unsigned{t.next}, errno != 0 ? std::strerror(errno) : "the file has shrunk");
    transfer_.reset();
    return std::nullopt;
  }
  const uint32_t offset = t.next;
  // Reckoned from the bytes really read: after a short read the transfer simply goes on from the
  // new offset.
  const bool last = offset + data.size() >= t.end;
  PacketFlags flags = context_.settings.data_flags;
  if (last) flags |= PF_LAST;
  // Cleared only here, where a packet is sure to be built, so a call that returned early has not
  // used up the request.
  const bool spoil = std::exchange(corrupt_next_, false);
  if (spoil) flags |= PF_CHECKSUM;  // a wrong checksum only counts where it is checked

  OutgoingPacket packet{BuildFileDataPacket(t.id, offset, data, flags), spoil};
  t.next += static_cast<uint32_t>(data.size());
  ++t.chunks;
  tokens_ -= static_cast<double>(data.size());
  // LogChunk reads transfer_, so it has to come before the reset below.
  LogChunk(offset, data.size(), flags, spoil);
  if (drop_budget_) {
    *drop_budget_ -= data.size();
    // The length was cut to the budget above, so it reaches exactly 0 and cannot wrap. From then
    // on NextChunk gives nothing more.
    if (*drop_budget_ == 0) {
      drop_due_ = true;
      context_.Log(
          "the drop budget of file data is spent at offset %u of %s: dropping the "
          "connection once it is written",
          unsigned{t.next}, Printable(t.name).c_str());
    }
  }
  // `t` refers into transfer_ and must not be used after this.
  if (last) transfer_.reset();
  return packet;
}

// One read of 64 KB serves sixteen chunks, instead of a read each.
std::span<const uint8_t> DownloadService::ReadChunk(Transfer& t, uint32_t length) {
  const auto held = [&t] { return static_cast<uint32_t>(t.ahead.size()); };
  // Reads anew unless the whole chunk lies in the buffer. With chunks of 1000 from offset 0, the
  // one at 65000 would end at 66000, past the 65536 held, so the next read starts at 65000. The
  // first test keeps the unsigned subtractions after it from wrapping.
  if (t.next < t.ahead_at || t.next - t.ahead_at >= held() || t.next - t.ahead_at + length > held()) {
    t.ahead.resize(kReadAhead);
    const ssize_t n = ::pread(t.file.get(), t.ahead.data(), t.ahead.size(), t.next);
    t.ahead.resize(n > 0 ? static_cast<size_t>(n) : 0);
    t.ahead_at = t.next;
  }
  const uint32_t from = t.next - t.ahead_at;
  if (from >= held()) return {};
  // The span points into the transfer's buffer and is valid until the next read or the end of the
  // transfer; NextChunk builds its packet before either.
  return std::span<const uint8_t>(t.ahead).subspan(from, std::min(length, held() - from));
}

void DownloadService::LogChunk(uint32_t offset, size_t length, PacketFlags flags, bool spoiled) {
  const Transfer& t = *transfer_;
  const bool last = flags.Has(PF_LAST);
  // The count already includes this chunk, so numbers 1, 256, 512 and so on are logged.
  if (t.chunks != 1 && t.chunks % kChunkLogInterval != 0 && !last && !spoiled) return;
  context_.Log(
      "sent PKT_FILE_DATA of %s (id %u) chunk %llu: offset %u, %zu bytes, flags 0x%02X%s%s",
      Printable(t.name).c_str(), unsigned{t.id}, static_cast<unsigned long long>(t.chunks),
      unsigned{offset}, length, unsigned{flags.bits()}, spoiled ? ", checksum spoiled" : "",
      last ? ", the last" : "");
}

uint32_t DownloadService::MillisUntilDue(uint32_t now) const {
  const uint32_t since_poll = now - last_poll_;
  uint32_t due = since_poll >= context_.settings.outbox_poll_ms
                     ? 0
                     : context_.settings.outbox_poll_ms - since_poll;
  due = std::min(due, kIdleDue);
  if (!transfer_ || drop_due_) return due;
  const uint32_t rate = context_.settings.rate;
  if (rate == 0) return 0;
  const uint32_t length = std::min(
      ChunkCeiling(), transfer_->next < transfer_->end ? transfer_->end - transfer_->next : 0u);
  // The same sum as in Refill, worked out without storing it. The two have to agree, or the caller
  // would wake too early or too late.
  const double have = std::min<double>(
      2.0 * ChunkCeiling(), tokens_ + static_cast<double>(rate) * (now - last_refill_) / 1000.0);
  if (have >= length) return 0;
  // At a rate of 10000, with 400 tokens for a chunk of 1000, the missing 600 take 60 ms, and 61 is
  // returned. The added 1 makes up for the fraction the cast cuts off.
  return std::min(due, static_cast<uint32_t>((length - have) * 1000.0 / rate) + 1);
}

}  // namespace veltra
