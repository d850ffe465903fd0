// The master's file directory, merged as the station merges it: the input is
// [copies][mode][80-byte entries...]. The entries go out as two PKT_FILE_DIR
// payloads, the first `split` entries (the low seven bits of `mode`) and the
// rest (a tail shorter than an entry included), so a second listing can
// rename and update what the first made; the top bit of `mode` turns atomic
// delivery on. Two bits of `copies` per entry lay a local copy of each of the
// first four entries in the receive folder first (none, the listed version, a
// stale one, a partial copy: gzip, or the temporary copy with atomic
// delivery), so the merge settles against real copies. All of it happens in
// a memory file system made anew for each input.
//
// No path outside the receive folder, nor one naming anything but a file
// directly inside it, may be touched. After the merge every record must be
// found again by its id and its name, and every name must be a plain file
// name of the folder.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "link/packet_dispatch.h"
#include "transfer/file_dir_entry.h"
#include "transfer/file_list.h"
#include "transfer/file_names.h"
#include "transfer/file_receiver.h"
#include "transfer/transfers.h"

namespace {

using namespace veltra;

constexpr const char* kReceiveFolder = "recv/";
constexpr size_t kLaidCopies = 4;
constexpr size_t kMaxCopyBytes = 4096;

void LayCopy(fuzz::MemoryFileSystem& fs, const FileDirEntry& entry, unsigned kind, bool atomic) {
  if (kind == 0) return;
  const std::optional<WireName> name = ReadWireName({reinterpret_cast<const uint8_t*>(entry.name), kFileNameField});
  if (!name || !IsPlainFileName(name->utf8)) return;
  const bool partial = kind == 3;
  // A partial copy is the temporary copy of the listed kind, or without
  // atomic delivery (a plain transfer) the file itself.
  const bool gzip = entry.flags.Has(FF_GZIP);
  const uint32_t listed = partial ? (gzip ? entry.gzipSize : entry.size) / 2 : entry.size;
  const std::vector<uint8_t> bytes(std::min<size_t>(listed, kMaxCopyBytes), uint8_t{'x'});
  const int64_t date = kind == 2 ? int64_t{entry.date} - 3600 : int64_t{entry.date};
  std::string copy = name->utf8;
  if (partial && (atomic || gzip)) copy = TempCopyName(name->utf8, gzip);
  fs.Put(kReceiveFolder + copy, bytes, date);
}

DecodedPacket DirPacket(std::span<const uint8_t> payload) {
  PacketHeader header;
  header.Type = PKT_FILE_DIR;
  header.Flags = PF_LAST | PF_CHECKSUM;
  header.OrgLen = static_cast<uint16_t>(payload.size());
  return DecodedPacket{header, payload};
}

void CheckIndex(Transfers& transfers) {
  MutexLock hold(transfers.lock);
  for (FileRecord& record : transfers.files) {
    if (!IsPlainFileName(record.name)) std::abort();
    const FileRecord* by_id = transfers.files.FindRecordById(record.id);
    const FileRecord* by_name = transfers.files.FindRecordByName(record.name);
    if (by_id == nullptr || by_id->id != record.id) std::abort();
    if (by_name == nullptr || AsciiUpper(by_name->name) != AsciiUpper(record.name)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::QuietParts quiet;
  static const auto settings_for = [](bool atomic) {
    StationSettings settings;
    settings.receive_folder = kReceiveFolder;
    settings.refused_ids = {"REFUSED", "拒收"};
    settings.refused_count = 2;
    settings.atomic_delivery = atomic;
    return settings;
  };
  static const StationSettings in_place = settings_for(false);
  static const StationSettings atomic = settings_for(true);

  fuzz::InputReader input({data, size});
  const uint8_t copies = input.Byte();
  const uint8_t mode = input.Byte();
  const size_t split = (mode & 0x7fu) * kFileDirEntrySize;
  const StationSettings& conf = (mode & 0x80u) != 0 ? atomic : in_place;
  const std::span<const uint8_t> entries = input.Rest();

  fuzz::MemoryFileSystem fs;
  fs.PutFolder(kReceiveFolder);
  for (size_t i = 0; i < kLaidCopies && (i + 1) * kFileDirEntrySize <= entries.size(); ++i) {
    FileDirEntry entry;
    if (!DecodeFileDirEntry(entries.subspan(i * kFileDirEntrySize), entry)) std::abort();
    LayCopy(fs, entry, (copies >> (2 * i)) & 3u, conf.atomic_delivery);
  }

  fs.Confine({kReceiveFolder}, {});
  Transfers transfers(fs);
  fuzz::CountingSender sender;
  FileReceiver receiver(transfers, conf, sender, quiet.display, quiet.system, quiet.log, quiet.clock);
  // Each listing in a buffer of its own size, no longer than a packet's payload.
  const std::span<const uint8_t> head = entries.first(std::min(split, entries.size()));
  const std::span<const uint8_t> tail = entries.subspan(head.size());
  const std::vector<uint8_t> one(head.begin(), head.begin() + std::min<size_t>(head.size(), kMaxPayload));
  const std::vector<uint8_t> two(tail.begin(), tail.begin() + std::min<size_t>(tail.size(), kMaxPayload));
  receiver.OnFileDir(DirPacket(one));
  receiver.OnFileDir(DirPacket(two));
  CheckIndex(transfers);
  // The send thread's next pass asks for the first file the merge left needed.
  receiver.RequestNextFile();
  return 0;
}
