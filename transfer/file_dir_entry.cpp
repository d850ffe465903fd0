/*
 * Converts file directory entries between the struct and their 80 wire bytes, and packs lists of
 * them into packets. Decoding and encoding go through the fields in the same order, so a change to
 * one must be made in the other. Both packet building and the single-entry vector rely on
 * EncodeFileDirEntry, handing it room for a whole entry.
 */
#include "transfer/file_dir_entry.h"

#include <algorithm>

#include "link/wire_coding.h"

namespace veltra {

bool DecodeFileDirEntry(std::span<const uint8_t> bytes, FileDirEntry& entry) {
  if (bytes.size() < kFileDirEntrySize) return false;
  std::copy_n(bytes.begin(), kFileNameField, reinterpret_cast<uint8_t*>(entry.name));
  WireReader reader(bytes.subspan(kFileNameField, kFileDirEntrySize - kFileNameField));
  entry.flags = FileFlags(reader.GetU8());
  entry.attributes = reader.GetU8();
  entry.id = reader.GetU16();
  entry.size = reader.GetU32();
  entry.gzipSize = reader.GetU32();
  // The date travels as an unsigned word; the cast restores its sign, so 0xFFFFFFFF reads as -1.
  entry.date = static_cast<int32_t>(reader.GetU32());
  return reader.ok();
}

std::vector<uint8_t> EncodedFileDirEntry(const FileDirEntry& entry) {
  std::vector<uint8_t> bytes(kFileDirEntrySize);
  EncodeFileDirEntry(entry, bytes);  // cannot fall short: the vector is a whole entry
  return bytes;
}

FileDirEntry MakeFileDirEntry(std::string_view gbk_name, FileFlags flags, uint16_t id, uint32_t size,
                              uint32_t gzip_size, int32_t date) {
  FileDirEntry entry;
  // The field starts zeroed, so a 5-byte name is followed by 59 NULs, while one of 64 bytes or
  // more leaves no terminator.
  std::copy_n(gbk_name.begin(), std::min(gbk_name.size(), kFileNameField), entry.name);
  entry.flags = flags;
  entry.id = id;
  entry.size = size;
  entry.gzipSize = gzip_size;
  entry.date = date;
  return entry;
}

FileDirEntry ApplicationEntry(std::string_view gbk_name, uint32_t size, int32_t date, uint32_t gzip_size) {
  // A zero gzip size means no gzip copy: the flags are then 0x0C, otherwise 0x0E.
  const FileFlags gzip = gzip_size > 0 ? FF_GZIP : FileFlags{};
  return MakeFileDirEntry(gbk_name, FF_UPLOAD | FF_STATION | gzip, kStationApplicationId, size, gzip_size, date);
}

std::vector<PlainPacket> FileDirPackets(std::span<const FileDirEntry> entries) {
  std::vector<PlainPacket> packets;
  // 120 entries make packets of 51, 51 and 18.
  for (size_t first = 0; first < entries.size(); first += kDirEntriesPerPacket) {
    const size_t count = std::min(kDirEntriesPerPacket, entries.size() - first);
    PlainPacket packet = MakePlainPacket(PKT_FILE_DIR, kSinglePacketFlags, count * kFileDirEntrySize);
    for (size_t i = 0; i < count; ++i) {
      // Entries follow the 16-byte header without gaps: the third starts at byte 16 + 2 * 80 =
      // 176.
      EncodeFileDirEntry(entries[first + i], std::span(packet).subspan(kHeaderSize + i * kFileDirEntrySize));
    }
    packets.push_back(std::move(packet));
  }
  return packets;
}

bool EncodeFileDirEntry(const FileDirEntry& entry, std::span<uint8_t> out) {
  if (out.size() < kFileDirEntrySize) return false;
  WireWriter writer(out.first(kFileDirEntrySize));
  writer.PutBytes({reinterpret_cast<const uint8_t*>(entry.name), kFileNameField});
  writer.PutU8(entry.flags.bits());
  writer.PutU8(entry.attributes);
  writer.PutU16(entry.id);
  writer.PutU32(entry.size);
  writer.PutU32(entry.gzipSize);
  writer.PutU32(static_cast<uint32_t>(entry.date));
  return writer.ok();
}

}  // namespace veltra
