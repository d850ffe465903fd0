#pragma once
// The 80-byte file directory entry that both directions of PKT_FILE_DIR carry,
// back to back, the packets that carry them, and the flag bits the entry
// shares with the file records. The struct
// pins the wire layout; the bytes are read and written field by field through
// DecodeFileDirEntry / EncodeFileDirEntry, never by casting.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "link/packet.h"
#include "platform/bit_flags.h"

namespace veltra {

inline constexpr size_t kFileDirEntrySize = 80;
inline constexpr size_t kFileNameField = 64;  // GBK bytes with the terminator

// Flag bits of FileDirEntry::flags and FileRecord::flags.
using FileFlags = BitFlags<struct FileFlagBits>;
inline constexpr FileFlags FF_AUTO{0x01};      // the station fetches the file by itself
inline constexpr FileFlags FF_GZIP{0x02};      // the file travels as a gzip file
inline constexpr FileFlags FF_UPLOAD{0x04};    // an item that goes from the station to the master
inline constexpr FileFlags FF_STATION{0x08};   // a file of the station's send folder
inline constexpr FileFlags FF_UPLOADED{0x10};  // the master holds this upload complete
inline constexpr FileFlags FF_REJECTED{0x20};  // the master found this upload missing or changed

// Attribute bit: open the file with the desktop's opener once it has arrived.
inline constexpr uint8_t FA_OPEN = 0x02;

// The file id of every application the station sends.
inline constexpr uint16_t kStationApplicationId = 0xFFFF;

// The reserved names of the station's own items.
inline constexpr const char* kLogItemName = "#LOG#";
inline constexpr const char* kIniItemName = "#INI#";

#pragma pack(push, 1)
struct FileDirEntry {
  char name[kFileNameField] = {};  // GBK, NUL-terminated unless it fills the field
  FileFlags flags;
  uint8_t attributes = 0;
  uint16_t id = 0;
  uint32_t size = 0;
  uint32_t gzipSize = 0;  // meaningful with FF_GZIP
  int32_t date = 0;       // seconds since 1970 UTC
};
#pragma pack(pop)

static_assert(sizeof(FileDirEntry) == kFileDirEntrySize);
static_assert(offsetof(FileDirEntry, name) == 0);
static_assert(offsetof(FileDirEntry, flags) == 64);
static_assert(offsetof(FileDirEntry, attributes) == 65);
static_assert(offsetof(FileDirEntry, id) == 66);
static_assert(offsetof(FileDirEntry, size) == 68);
static_assert(offsetof(FileDirEntry, gzipSize) == 72);
static_assert(offsetof(FileDirEntry, date) == 76);

// Reads one entry from the first 80 bytes; false (entry untouched) when fewer.
bool DecodeFileDirEntry(std::span<const uint8_t> bytes, FileDirEntry& entry);
// Writes the entry into the first 80 bytes; false (nothing written) when fewer.
bool EncodeFileDirEntry(const FileDirEntry& entry, std::span<uint8_t> out);
// The entry's 80 bytes.
std::vector<uint8_t> EncodedFileDirEntry(const FileDirEntry& entry);

// An entry named by the GBK bytes of the name, as many as the field holds (a
// shorter name ends with its terminator).
FileDirEntry MakeFileDirEntry(std::string_view gbk_name, FileFlags flags, uint16_t id, uint32_t size,
                              uint32_t gzip_size, int32_t date);
// The entry of the station's application for an upload: FF_UPLOAD and
// FF_STATION, and FF_GZIP when it goes up as a gzip copy of gzip_size bytes,
// under the application id.
FileDirEntry ApplicationEntry(std::string_view gbk_name, uint32_t size, int32_t date, uint32_t gzip_size = 0);

// PKT_FILE_DIR packets holding the entries in order, as many in each as fit
// one packet (51), with the flags of every one-packet message; none for no
// entries. The master lists its files so; the station applies with one entry.
std::vector<PlainPacket> FileDirPackets(std::span<const FileDirEntry> entries);
inline constexpr size_t kDirEntriesPerPacket = kMaxPayload / kFileDirEntrySize;

}  // namespace veltra
