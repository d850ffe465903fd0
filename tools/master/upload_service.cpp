/*
 * Takes files from a station into the master's inbox, one upload at a time. Applications and
 * requests for the station's own log or ini become items in waiting_; RequestNext moves the first
 * into current_ and a file request goes out. The station's begin answer opens the partial copy,
 * data chunks are appended in order, and Complete moves the result into the inbox. An upload ends
 * through Finish, which clears current_ and starts the next one, so references into current_ are
 * dead after it. Poll repeats a request that has met silence, and a partial copy that was kept
 * lets the same version resume.
 */
#include "tools/master/upload_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "text/gbk_text.h"
#include "tools/master/gzip_files.h"
#include "tools/master/master_log.h"
#include "transfer/file_names.h"

namespace veltra {
namespace {

constexpr const char* kPartialFolder = ".partial";
constexpr const char* kIniName = "NOVAR.ini";
constexpr int kMostRequests = 4;  // the first and three more after gaps or silence
// Longest wait MillisUntilDue reports, also when no upload is under way.
constexpr uint32_t kIdleDue = 1000;
constexpr uint64_t kChunkLogInterval = 256;
// Eight hours, 28800 seconds, added to UTC to get the station's calendar day.
constexpr int64_t kStationZoneSeconds = 8 * 3600;

template <size_t N>
PlainPacket Plain(const std::array<uint8_t, N>& packet) {
  return PlainPacket(packet.begin(), packet.end());
}

bool HasControlCharacter(std::string_view name) {
  // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be negative
  // there and count as below 0x20.
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

const char* ItemName(UploadKind kind) {
  switch (kind) {
    case UploadKind::Log:
      return kLogItemName;
    case UploadKind::Ini:
      return kIniItemName;
    case UploadKind::StationFile:
      break;
  }
  return "";
}

std::optional<int64_t> FileLength(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return st.st_size;
}

// Written beside a partial copy and compared as whole text when resuming, so a change in any field
// makes the copy count as another version. A file of 1000 bytes, packed to 400 and dated
// 1700000000, gives "1000 400 1700000000 " and then the flag bits in decimal.
std::string MetaLine(uint32_t size, uint32_t gzip_size, int32_t date, FileFlags flags) {
  return std::to_string(size) + " " + std::to_string(gzip_size) + " " + std::to_string(date) + " " +
         std::to_string(flags.bits()) + "\n";
}

// A file that cannot be read gives an empty string, which no MetaLine equals, so a lost meta file
// reads as another version.
std::string ReadSmallFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

[[nodiscard]] bool WriteSmallFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing before the test brings out write errors that buffering would hide until the
  // destructor.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

// Names with a leading dot are kept for the master's own files: the partial folder, the meta files
// and the unpacked copies. The two item names are reserved because they stand for the station's
// log and ini.
bool IsSafeUploadName(std::string_view utf8_name) {
  return IsPlainFileName(utf8_name) && utf8_name.front() != '.' &&
         !HasControlCharacter(utf8_name) && utf8_name != kLogItemName && utf8_name != kIniItemName;
}

// Shifts the time by the zone and then reads it as UTC, so the master's own time zone has no
// influence. For 57600 (16:00 UTC on 1 January 1970) the sum is 86400, which is 2 January, and the
// name is NOVAR0102.log.
std::string StationLogName(int64_t seconds) {
  const auto t = static_cast<time_t>(seconds + kStationZoneSeconds);
  std::tm day{};
  gmtime_r(&t, &day);
  char name[32];
  std::snprintf(name, sizeof name, "NOVAR%02d%02d.log", day.tm_mon + 1, day.tm_mday);
  return name;
}

UploadService::UploadService(FileContext& context) : context_(context) {}

// ---- applications ----

void UploadService::OnApplication(std::span<const uint8_t> payload) {
  // The division drops an incomplete entry at the end of the payload.
  const size_t count = payload.size() / kFileDirEntrySize;
  if (count == 0) context_.Log("a PKT_FILE_DIR of %zu bytes holds no entry", payload.size());
  for (size_t i = 0; i < count; ++i) {
    FileDirEntry entry;
    DecodeFileDirEntry(payload.subspan(i * kFileDirEntrySize), entry);
    if (!entry.flags.Has(FF_UPLOAD)) {
      context_.Log("a PKT_FILE_DIR entry without FF_UPLOAD (flags 0x%02X) ignored",
                   unsigned{entry.flags.bits()});
      continue;
    }
    Apply(entry);
  }
  // Called once after the loop, so the answers to the entries of this packet are queued before a
  // request that it sets off.
  RequestNext();
}

// Decides one application. The tests run in a fixed order: bad name, no id left, rejected earlier,
// already waiting or current, already in the inbox; only what passes them all joins waiting_.
// Except when the ids are used up, the station gets its entry listed back with the id to use.
void UploadService::Apply(const FileDirEntry& entry) {
  const std::span<const uint8_t> field(reinterpret_cast<const uint8_t*>(entry.name),
                                       kFileNameField);
  const std::optional<WireName> name = ReadWireName(field);
  if (!name) {
    Refuse(entry, "the name is not GBK");
    return;
  }
  if (!IsSafeUploadName(name->utf8)) {
    Refuse(entry, "not a plain file name");
    return;
  }
  Item item;
  item.name = name->utf8;
  item.gbk_name = name->gbk;
  // Of the station's flags only FF_GZIP is taken over; the others are set here.
  item.flags = FF_UPLOAD | FF_STATION | (entry.flags & FF_GZIP);
  item.size = entry.size;
  item.gzip_size = entry.flags.Has(FF_GZIP) ? entry.gzipSize : 0;
  item.date = entry.date;
  // The key that tells versions apart, for example "upload/a.dat/1700000000/1000/400/gzip".
  // Another date, size or packing makes another key, so a changed file is not taken for one that
  // was rejected or is waiting.
  item.version = "upload/" + item.name + "/" + std::to_string(item.date) + "/" +
                 std::to_string(item.size) + "/" + std::to_string(item.gzip_size) + "/" +
                 (item.flags.Has(FF_GZIP) ? "gzip" : "plain");
  item.id = context_.IdFor(item.version);
  const std::string shown = Printable(item.name);
  // An id of 0 means that none could be given.
  if (item.id == 0) {
    context_.Log("application of %s not taken: the station's file ids are used up", shown.c_str());
    return;
  }
  context_.Log("application of %s (%u bytes, gzip %u, dated %d, flags 0x%02X): id %u",
               shown.c_str(), unsigned{item.size}, unsigned{item.gzip_size}, item.date,
               unsigned{entry.flags.bits()}, unsigned{item.id});
  // Tested first, so that a version found bad is not fetched again; a file changed at the station
  // has another key and passes.
  if (rejected_.contains(item.version)) {
    context_.Log("%s: this version was rejected on this connection: listed back FF_REJECTED",
                 shown.c_str());
    ListBack(item, FF_REJECTED);
  } else if (IsWaitingOrCurrent(item.id)) {
    context_.Log("%s: already applied for, listed back as it is", shown.c_str());
    ListBack(item, FileFlags{});
  } else if (InboxHolds(item)) {
    context_.Log("%s: the inbox holds this version already: listed back FF_UPLOADED",
                 shown.c_str());
    ListBack(item, FF_UPLOADED);
  } else {
    ListBack(item, FileFlags{});
    waiting_.push_back(std::move(item));
  }
}

void UploadService::Refuse(const FileDirEntry& entry, const std::string& why) {
  // The name ends at the first zero byte or, without one, one byte short of the field.
  const std::string raw(entry.name, std::find(entry.name, entry.name + kFileNameField - 1, '\0'));
  const std::string shown = Printable(GbkToUtf8Lossy(raw));
  Item item;
  item.gbk_name = raw;
  item.flags = FF_UPLOAD | FF_STATION | (entry.flags & FF_GZIP);
  item.size = entry.size;
  item.gzip_size = entry.gzipSize;
  item.date = entry.date;
  // The prefix keeps refused names apart from the "upload/" keys, so a refused name never shares a
  // key with an accepted one.
  item.id = context_.IdFor("refused/" + raw);
  context_.Log("application of \"%s\" refused: %s; listed back FF_REJECTED", shown.c_str(),
               why.c_str());
  // Without an id there is nothing to list back, but the notice below still goes out.
  if (item.id != 0) ListBack(item, FF_REJECTED);
  const std::optional<PlainPacket> notice =
      NoticePacket("上传文件名" + GbkToUtf8Lossy(raw) + "不合法，主站拒绝接收", false);
  if (notice) context_.Queue(*notice);
}

void UploadService::ListBack(const Item& item, FileFlags extra_flags) {
  FileDirEntry entry;
  // The copy stops one byte short of the field, leaving room for a terminator.
  std::memcpy(entry.name, item.gbk_name.data(), std::min(item.gbk_name.size(), kFileNameField - 1));
  entry.flags = item.flags | extra_flags;
  entry.id = item.id;
  entry.size = item.size;
  entry.gzipSize = item.gzip_size;
  entry.date = item.date;
  context_.Queue(FileDirPackets(std::span(&entry, 1)).front());
}

bool UploadService::IsWaitingOrCurrent(uint16_t id) const {
  if (current_ && current_->item.id == id) return true;
  return std::any_of(waiting_.begin(), waiting_.end(), [id](const Item& i) { return i.id == id; });
}

// Compares only the date and the size, not the contents. The date matches because Complete sets
// the modification time to the announced one, and item.size is the unpacked size even for a gzip
// upload.
bool UploadService::InboxHolds(const Item& item) const {
  struct stat st {};
  const std::filesystem::path path = context_.Inbox() / item.name;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtim.tv_sec == item.date &&
         st.st_size == item.size;
}

// Asks for the station's log or ini, which the station has not applied for. The returned line
// starts with "ok" or "error" and is the answer to the command.
std::string UploadService::RequestOwnItem(UploadKind kind) {
  Item item;
  item.kind = kind;
  item.name = ItemName(kind);
  item.gbk_name = item.name;
  item.flags = FF_UPLOAD;
  // The bare name is the key, with no date or size, so a repeated command gets the same key and is
  // caught by the test below while the first is still open.
  item.version = item.name;
  item.id = context_.IdFor(item.name);
  const std::string what = item.name + " of " + context_.station;
  if (item.id == 0) return "error the file ids of " + context_.station + " are used up";
  if (IsWaitingOrCurrent(item.id))
    return "ok " + what + " is already requested (id " + std::to_string(item.id) + ")";
  ListBack(item, FileFlags{});
  // Taken before the push, after which waiting_ would never be empty.
  const bool behind = current_.has_value() || !waiting_.empty();
  waiting_.push_back(item);
  context_.Log("%s listed as id %u and requested", item.name.c_str(), unsigned{item.id});
  RequestNext();
  return "ok " + what + " requested (id " + std::to_string(item.id) + ")" +
         (behind ? ", after the uploads before it" : "");
}

// ---- requests ----

void UploadService::RequestNext() {
  // Does nothing while an upload is under way, which keeps it to one at a time and lets callers
  // call it freely.
  if (current_ || waiting_.empty()) return;
  Item item = std::move(waiting_.front());
  waiting_.pop_front();
  Request(std::move(item));
}

void UploadService::Request(Item item) {
  Current current;
  // The log's day is fixed when the request is made, so an upload that runs past midnight keeps
  // the name of the day it was asked for. This has to come before item is moved from below.
  current.final_name = item.kind == UploadKind::Log   ? StationLogName(context_.clock.Now())
                       : item.kind == UploadKind::Ini ? kIniName
                                                      : item.name;
  current.item = std::move(item);
  current_ = std::move(current);
  current_->offset = ResumeOffset(current_->item);
  // received counts from the start of the file, not of this request, so it begins at the resumed
  // offset.
  current_->received = current_->offset;
  SendRequest();
}

void UploadService::SendRequest() {
  Current& c = *current_;
  // Until the station answers with a new begin, OnData ignores chunks still arriving from the
  // previous request; they would not fit the new offset.
  c.begun = false;
  // OpenPartial opens the file again at the new offset.
  c.file.Close();
  c.last_activity = context_.clock.TickCount();
  ++c.requests;
  context_.Queue(Plain(BuildFileRequestPacket({c.item.id, 0, c.item.gbk_name, c.offset})));
  context_.Log("requesting %s (id %u) from offset %u", Printable(c.item.name).c_str(),
               unsigned{c.item.id}, unsigned{c.offset});
}

// The bytes of a partial upload of the same version, to be kept; the last
// byte is always asked for again, so that the station has a chunk to send.
uint32_t UploadService::ResumeOffset(const Item& item) {
  // The station's own items have no announced size or date to recognise a version by, so they
  // start from 0.
  if (item.kind != UploadKind::StationFile) return 0;
  const std::filesystem::path partial = PartialPath(item);
  struct stat st {};
  if (::stat(partial.c_str(), &st) != 0) return 0;
  const uint32_t expected = *Expected(item);
  const bool same_version =
      ReadSmallFile(MetaPath(item)) == MetaLine(item.size, item.gzip_size, item.date, item.flags);
  // Refusing an expected size of 0 here also keeps the subtraction below from wrapping round.
  if (!same_version || st.st_size > expected || expected == 0) {
    context_.Log("%s: the partial upload in the inbox is of another version: discarded",
                 Printable(item.name).c_str());
    RemovePartial(item);
    return 0;
  }
  // With 1000 bytes expected, 300 held resume at 300, but 1000 held resume at 999.
  const auto kept = static_cast<uint32_t>(std::min<int64_t>(st.st_size, expected - 1));
  if (kept > 0) {
    context_.Log("%s: resuming the partial upload after %u of %u bytes",
                 Printable(item.name).c_str(), unsigned{kept}, unsigned{expected});
  }
  return kept;
}

// ---- the station's answer and its data ----

void UploadService::OnBegin(const FileBegin& begin) {
  // An answer for an upload that was stopped or given up meanwhile arrives with an id that is no
  // longer current.
  if (!current_ || current_->item.id != begin.id) {
    context_.Log("PKT_FILE_BEGIN for id %u ignored: no upload of that id is under way",
                 unsigned{begin.id});
    return;
  }
  const std::string shown = Printable(current_->item.name);
  if (begin.present == 0) {
    context_.Log("the station answers that %s is missing or changed: upload given up",
                 shown.c_str());
    // Remembered as rejected, so that a new application for this same version is listed back
    // FF_REJECTED instead of being requested again.
    rejected_.insert(current_->item.version);
    RemovePartial(current_->item);
    Finish();
    return;
  }
  if (!OpenPartial()) {
    Finish();
    return;
  }
  current_->begun = true;
  current_->chunks = 0;
  current_->last_activity = context_.clock.TickCount();
  last_ignored_.reset();
  context_.Log("the station begins %s (id %u) at offset %u", shown.c_str(),
               unsigned{current_->item.id}, unsigned{current_->offset});
  const std::optional<uint32_t> expected = Expected(current_->item);
  // Also true after a repeated request when all the bytes had come but no chunk carried PF_LAST.
  if (expected && current_->received == *expected) Complete();  // an empty file: no chunk comes
}

bool UploadService::OpenPartial() {
  Current& c = *current_;
  const std::filesystem::path partial = PartialPath(c.item);
  std::error_code ec;
  std::filesystem::create_directories(PartialDir(), ec);
  UniqueFd file(::open(partial.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640));
  const std::optional<int64_t> length = file ? FileLength(file.get()) : std::nullopt;
  // A file shorter than the offset is refused, since ftruncate would lengthen it with zero bytes.
  // A longer one is cut back, so that appending continues exactly at the offset.
  if (!length || *length < c.offset || ::ftruncate(file.get(), c.offset) != 0) {
    context_.Log("cannot prepare %s from offset %u: %s; upload given up", partial.string().c_str(),
                 unsigned{c.offset}, length ? std::strerror(errno) : "it cannot be opened");
    return false;
  }
  c.file.Open(std::move(file), c.offset);
  // Failing to write the meta file only endangers a later resume, so the upload goes on after a
  // log line.
  if (c.item.kind == UploadKind::StationFile &&
      !WriteSmallFile(MetaPath(c.item),
                      MetaLine(c.item.size, c.item.gzip_size, c.item.date, c.item.flags))) {
    context_.Log("cannot write %s", MetaPath(c.item).string().c_str());
  }
  return true;
}

void UploadService::OnData(const FileData& data, PacketFlags flags) {
  if (!current_ || current_->item.id != data.id || !current_->begun) {
    // A run of chunks for the same id is logged once; last_ignored_ holds the id until another one
    // comes or an upload begins.
    if (last_ignored_ != data.id) {
      context_.Log("PKT_FILE_DATA for id %u ignored: no upload of that id has begun",
                   unsigned{data.id});
    }
    last_ignored_ = data.id;
    return;
  }
  Current& c = *current_;
  c.last_activity = context_.clock.TickCount();
  // Chunks are appended strictly in order. With 500 bytes held, a chunk at 400 is dropped, one at
  // 600 brings a new request from 500, and one at 500 is taken.
  if (data.offset < c.received) {
    context_.Log("a chunk of %s at offset %u ignored: its bytes are held already",
                 Printable(c.item.name).c_str(), unsigned{data.offset});
    return;
  }
  if (data.offset > c.received) {
    RequestAgain("a gap: a chunk at offset " + std::to_string(data.offset) + ", " +
                 std::to_string(c.received) + " bytes held");
    return;
  }
  const std::optional<uint32_t> expected = Expected(c.item);
  // Tested before the write, so the partial copy never grows past the announced size.
  if (expected && c.received + data.data.size() > *expected) {
    Reject("more bytes than the " + std::to_string(*expected) + " announced");
    return;
  }
  if (!c.file.Append(data.data)) {
    context_.Log("cannot write %s: %s; upload given up, the partial copy stays",
                 PartialPath(c.item).string().c_str(), std::strerror(errno));
    Finish();
    return;
  }
  c.received += static_cast<uint32_t>(data.data.size());
  ++c.chunks;
  // The station's flag ends the upload, not the byte count; Complete then checks the count against
  // the announcement.
  if (flags.Has(PF_LAST)) {
    Complete();
  } else if (c.chunks == 1 || c.chunks % kChunkLogInterval == 0) {
    context_.Log("%s: %u bytes held after chunk %llu", Printable(c.item.name).c_str(),
                 unsigned{c.received}, static_cast<unsigned long long>(c.chunks));
  }
}

void UploadService::Complete() {
  Current& c = *current_;
  const std::string shown = Printable(c.item.name);
  // The result is kept and judged after the length: a wrong length rejects this version, while a
  // disk error only gives the upload up and leaves the partial copy.
  const bool synced = c.file.Flush() && ::fsync(c.file.fd()) == 0;
  c.file.Close();
  const std::optional<uint32_t> expected = Expected(c.item);
  if (expected && c.received != *expected) {
    Reject("the data end after " + std::to_string(c.received) + " of " + std::to_string(*expected) +
           " announced bytes");
    return;
  }
  if (!synced) {
    context_.Log("cannot write %s to disk: %s; upload given up", shown.c_str(),
                 std::strerror(errno));
    Finish();
    return;
  }
  std::filesystem::path ready = PartialPath(c.item);
  // The length checked above was that of the packed data. The unpacked copy gets a file of its own
  // and must match item.size before it takes the place of the partial one.
  if (c.item.flags.Has(FF_GZIP)) {
    if (Status unpacked = GunzipFile(ready, UnpackedPath(c.item)); !unpacked.ok()) {
      Reject("cannot unpack the gzip upload: " + unpacked.reason());
      return;
    }
    ready = UnpackedPath(c.item);
    std::error_code ec;
    const uintmax_t plain = std::filesystem::file_size(ready, ec);
    if (ec || plain != c.item.size) {
      Reject("it unpacks to " + std::to_string(plain) + " bytes, not the " +
             std::to_string(c.item.size) + " announced");
      return;
    }
  }
  if (c.item.kind == UploadKind::StationFile) {
    // The date tells the next application of the same version that the inbox
    // holds it; without it the file is only taken again.
    if (Status dated = SetModificationTime(ready, c.item.date); !dated.ok()) {
      context_.Log("%s: %s", shown.c_str(), dated.reason().c_str());
    }
  }
  const std::filesystem::path target = context_.Inbox() / c.final_name;
  const bool replaces = std::filesystem::exists(target);
  // The partial folder lies inside the inbox, so this is normally a rename within one file system:
  // a reader sees the earlier file or the whole new one, never a part.
  if (::rename(ready.c_str(), target.c_str()) != 0) {
    context_.Log("cannot move %s into the inbox: %s; it stays in %s", shown.c_str(),
                 std::strerror(errno), ready.string().c_str());
    Finish();
    return;
  }
  // Clears what the rename left: the meta file and, for gzip, the packed copy. Names that are
  // already gone are no error.
  RemovePartial(c.item);
  // The station takes its day's log as uploaded once it is sent; a
  // confirmation would only make it look for a flag file "#LOG#.ok".
  if (c.item.kind != UploadKind::Log) context_.Queue(Plain(BuildFileDonePacket(c.item.id)));
  context_.Log("upload of %s complete: %u bytes%s, now inbox/%s%s", shown.c_str(),
               unsigned{c.received}, c.item.flags.Has(FF_GZIP) ? " of gzip" : "",
               Printable(c.final_name).c_str(), replaces ? ", replacing the earlier file" : "");
  Finish();
}

// For data that are wrong rather than merely incomplete for now: the partial copy goes, so nothing
// resumes from it, and the version is remembered as rejected. The station is told in a notice.
void UploadService::Reject(const std::string& why) {
  Current& c = *current_;
  c.file.Close();
  context_.Log("upload of %s (id %u) rejected: %s", Printable(c.item.name).c_str(),
               unsigned{c.item.id}, why.c_str());
  rejected_.insert(c.item.version);
  RemovePartial(c.item);
  const std::optional<PlainPacket> notice =
      NoticePacket("主站收到的文件" + c.item.name + "不完整或已损坏，已丢弃，请重新上传", false);
  if (notice) context_.Queue(*notice);
  Finish();
}

void UploadService::RequestAgain(const std::string& why) {
  Current& c = *current_;
  // The count covers the whole upload and does not start again when data arrive. Giving up does
  // not mark the version rejected, so a new application can resume from the partial copy.
  if (c.requests >= kMostRequests) {
    context_.Log("%s: %s; given up after %d requests, the partial copy stays",
                 Printable(c.item.name).c_str(), why.c_str(), c.requests);
    Finish();
    return;
  }
  context_.Log("%s: %s; asking again", Printable(c.item.name).c_str(), why.c_str());
  // Asks from the first missing byte, so what is already held is not sent again.
  c.offset = c.received;
  SendRequest();
}

// Destroys the current item before starting the next, so callers must finish using it first and
// return afterwards.
void UploadService::Finish() {
  current_.reset();
  RequestNext();
}

std::string UploadService::StopCurrent() {
  if (!current_) return "error station " + context_.station + " has no upload under way";
  // A copy, because Finish destroys the current item and may already put another in its place
  // before the answer is built.
  const Item item = current_->item;
  context_.Queue(UploadStopPacket(item.id));
  context_.Log("upload of %s (id %u) stopped after %u bytes; the partial copy stays",
               Printable(item.name).c_str(), unsigned{item.id}, unsigned{current_->received});
  Finish();
  return "ok upload stop of " + item.name + " (id " + std::to_string(item.id) + ") sent to " +
         context_.station;
}

void UploadService::Poll(uint32_t now) {
  // Unsigned subtraction stays right when the tick count wraps: a last activity at 4294967290 and
  // now at 10 give 16 ms.
  if (!current_ || now - current_->last_activity < context_.settings.upload_timeout_ms) return;
  RequestAgain("no answer for " + std::to_string(context_.settings.upload_timeout_ms / 1000) +
               " s");
}

uint32_t UploadService::MillisUntilDue(uint32_t now) const {
  if (!current_) return kIdleDue;
  const uint32_t since = now - current_->last_activity;
  const uint32_t timeout = context_.settings.upload_timeout_ms;
  // With a timeout of 30000 ms, 29400 ms of silence leave 600, 5000 ms give the cap of 1000, and
  // anything past the timeout gives 0, so that Poll acts at once.
  return std::min(kIdleDue, since >= timeout ? 0 : timeout - since);
}

// ---- paths ----

std::filesystem::path UploadService::PartialDir() const {
  return context_.Inbox() / kPartialFolder;
}

std::filesystem::path UploadService::PartialPath(const Item& item) const {
  // The station's own items are hidden names, which no upload can have.
  if (item.kind != UploadKind::StationFile) return PartialDir() / ("." + item.name);
  return PartialDir() / item.name;
}

// The leading dot keeps this name, like that of the unpacked copy, from meeting the partial copy
// of another upload, whose name cannot start with one.
std::filesystem::path UploadService::MetaPath(const Item& item) const {
  return PartialDir() / ("." + item.name + ".meta");
}

std::filesystem::path UploadService::UnpackedPath(const Item& item) const {
  return PartialDir() / ("." + item.name + ".unpacked");
}

// Some of the three files may not exist, so the results of unlink are not looked at.
void UploadService::RemovePartial(const Item& item) const {
  ::unlink(PartialPath(item).c_str());
  ::unlink(MetaPath(item).c_str());
  ::unlink(UnpackedPath(item).c_str());
}

// The number of bytes to come over the connection: the packed size for gzip, otherwise the plain
// one. The station's own items announce none, so the length checks are skipped for them and only
// PF_LAST ends them.
std::optional<uint32_t> UploadService::Expected(const Item& item) const {
  if (item.kind != UploadKind::StationFile) return std::nullopt;
  return item.flags.Has(FF_GZIP) ? item.gzip_size : item.size;
}

}  // namespace veltra
